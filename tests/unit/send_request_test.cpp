/*
 * Tests the checks a send request passes before delivery and the choice of its From line.
 * split_recipients turns the given strings into single addresses, check_send_request counts and
 * validates them, sender_identity decides which send-as identity is used, and sender_mailbox and
 * format_mailbox write the result as a header value. The order of the checks matters as much as
 * the checks themselves, because a caller sees one error at a time.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "send/send_request.h"
#include "send/sender.h"

namespace bridge {
namespace {

using List = std::vector<std::string>;

TEST(SplitRecipients, SplitsTrimsAndDropsEmptyPieces) {
  // Each string may hold several addresses split by commas. Pieces that are empty after trimming
  // vanish, so ",," adds nothing.
  EXPECT_EQ(split_recipients({"a@x.org, ,b@x.org", " c@x.org ", "", ",,"}),
            (List{"a@x.org", "b@x.org", "c@x.org"}));
  // Trimming covers Unicode white space as well, here a no-break space and an ideographic space.
  EXPECT_EQ(split_recipients({"a@x.org,\u00a0b@x.org\u3000"}), (List{"a@x.org", "b@x.org"}));
  EXPECT_EQ(split_recipients({}), List{});
}

// A request that passes the checks if its recipients do, so a case can break one thing at a time.
SendRequest request(List to, List cc = {}, List bcc = {}) {
  SendRequest r;
  r.to = std::move(to);
  r.cc = std::move(cc);
  r.bcc = std::move(bcc);
  r.subject = " Hello";
  r.text = "x";
  return r;
}

List addresses(size_t n) {
  List out;
  for (size_t i = 0; i < n; ++i) out.push_back(fmt::format("r{}@x.org", i));
  return out;
}

TEST(CheckSendRequest, ChecksInOrder) {
  struct Case {
    SendRequest req;
    std::string error;
  };
  SendRequest no_subject = request({"a@x.org"});
  no_subject.subject = "   ";
  SendRequest no_body = request({"a@x.org"});
  no_body.text.reset();
  SendRequest everything_wrong = request({}, {"bad"});
  everything_wrong.subject.clear();
  everything_wrong.text.reset();
  // Most rows have more than one fault or a fault placed late, to fix the order: recipients in
  // `to`, the count, the addresses through to, cc and bcc, then the subject and the body. In the
  // third row 20 + 5 + 1 gives 26 recipients, and that is reported before the malformed "nobody".
  Case cases[] = {
      {request({" , "}, {"c@x.org"}), "no recipients — `to` is required"},
      {everything_wrong, "no recipients — `to` is required"},
      {request(addresses(20), addresses(5), {"nobody"}),
       "26 recipients exceeds the safety limit of 25 (raise it with --max-recipients if this is "
       "deliberate)"},
      {request({"a@x.org"}, {"b@x.org"}, {"bcc-without-at"}),
       "bcc-without-at is not an e-mail address"},
      {request({"a@x.org", "first-bad"}, {"second-bad"}), "first-bad is not an e-mail address"},
      {request({"a@x.org"}, {"cc-bad"}, {"bcc-bad"}), "cc-bad is not an e-mail address"},
      {no_subject, "subject is required"},
      {no_body, "nothing to send — provide html or text"},
  };
  for (const auto& c : cases) {
    auto r = check_send_request(c.req, 25);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(CheckSendRequest, AcceptsExactlyTheLimit) {
  // The first string holds two addresses, so the count is 2 + 20 + 3 = 25, exactly the limit.
  // Counting happens after the split; the strings alone would be 24.
  auto r = check_send_request(request({"a@x.org,  b@x.org"}, addresses(20), addresses(3)), 25);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->to, (List{"a@x.org", "b@x.org"}));
  EXPECT_EQ(r->cc.size(), 20u);
  EXPECT_EQ(r->bcc.size(), 3u);
  EXPECT_FALSE(check_send_request(request(addresses(3)), 2));
}

TEST(SenderIdentity, FromDecides) {
  Account account;
  account.email = "Ann@Example.org";
  Identity sales{"sales@example.org", "Sales", std::nullopt};
  Identity support{"support@example.org", std::nullopt, std::nullopt};
  // Counts the loader's runs, so that the test can tell one load from several.
  int loads = 0;
  IdentityLoader both = [&]() -> Result<std::vector<Identity>> {
    ++loads;
    return std::vector<Identity>{sales, support};
  };
  IdentityLoader none = [] { return Result<std::vector<Identity>>(std::vector<Identity>{}); };
  // Fails when it is run, so a call that succeeds with it proves that the identities were not
  // loaded.
  IdentityLoader broken = [] { return Result<std::vector<Identity>>(fail("database is locked")); };

  // The account's own address in From overrides the selected identity: the outcome is a success
  // holding no identity, which means the account itself sends.
  auto own = sender_identity(account, sales, std::string(" ann@EXAMPLE.org "), broken);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->has_value());

  auto chosen = sender_identity(account, std::nullopt, std::string("SUPPORT@example.org"), both);
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)->email, "support@example.org");
  EXPECT_EQ(loads, 1);

  // A blank From counts as none, and the identity that came with the selector stays in force,
  // again without a load.
  auto selected = sender_identity(account, sales, std::string("  "), broken);
  ASSERT_TRUE(selected);
  EXPECT_EQ((*selected)->email, "sales@example.org");
  EXPECT_EQ(sender_identity(account, std::nullopt, std::nullopt, broken)->has_value(), false);

  auto unknown = sender_identity(account, std::nullopt, std::string(" x@y.org "), both);
  EXPECT_EQ(unknown.error(),
            "Ann@Example.org cannot send as x@y.org. Its send-as addresses: sales@example.org, "
            "support@example.org");
  EXPECT_EQ(sender_identity(account, std::nullopt, std::string("x@y.org"), none).error(),
            "Ann@Example.org cannot send as x@y.org. Its send-as addresses: none");
  // A failed load is passed on as it is, not turned into "cannot send as".
  EXPECT_EQ(sender_identity(account, std::nullopt, std::string("x@y.org"), broken).error(),
            "database is locked");
}

TEST(FormatMailbox, QuotesOnlyWhenNeeded) {
  // A name is dropped when it is blank or merely repeats the address. A comma, colon, quote or
  // backslash makes the name quoted, with quotes and backslashes escaped; brackets, dots and
  // letters such as ë do not.
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  } cases[] = {
      {std::nullopt, "a@x.org"},
      {"   ", "a@x.org"},
      {" a@x.org ", "a@x.org"},
      {"  Ann Lee ", "Ann Lee <a@x.org>"},
      {"Lee, Ann", "\"Lee, Ann\" <a@x.org>"},
      {"Ann \"The\" Lee\\", "\"Ann \\\"The\\\" Lee\\\\\" <a@x.org>"},
      {"Ann (Sales) [EU].", "Ann (Sales) [EU]. <a@x.org>"},
      {"Ann: Sales", "\"Ann: Sales\" <a@x.org>"},
      {"Zoë", "Zoë <a@x.org>"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_mailbox(c.name, "a@x.org"), c.expected);
}

TEST(SenderMailbox, IdentityResendAndAccount) {
  Account account;
  account.email = "ann@x.org";
  account.display_name = "Ann";
  EXPECT_EQ(sender_mailbox(account, nullptr), "Ann <ann@x.org>");

  Identity named{"sales@x.org", "Sales Desk", std::nullopt};
  Identity unnamed{"help@x.org", std::nullopt, std::nullopt};
  Identity empty_name{"info@x.org", "", std::nullopt};
  EXPECT_EQ(sender_mailbox(account, &named), "Sales Desk <sales@x.org>");
  // An absent identity name falls back to the account's name, while an empty one, as in the next
  // check, gives the bare address.
  EXPECT_EQ(sender_mailbox(account, &unnamed), "Ann <help@x.org>");
  EXPECT_EQ(sender_mailbox(account, &empty_name), "info@x.org");

  account.smtp_mode = "resend";
  account.resend_from_address = " News <news@x.org> ";
  // The resend address is used exactly as stored, spaces included, and an identity still takes
  // precedence over it. The mode is compared as it stands, so "Resend" does not switch it on.
  EXPECT_EQ(sender_mailbox(account, nullptr), " News <news@x.org> ");
  EXPECT_EQ(sender_mailbox(account, &named), "Sales Desk <sales@x.org>");
  account.smtp_mode = "Resend";
  EXPECT_EQ(sender_mailbox(account, nullptr), "Ann <ann@x.org>");
}

}  // namespace
}  // namespace bridge
