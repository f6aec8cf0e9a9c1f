/*
 * Covers what surrounds a delivery: whether a sent copy is filed, the JSON documents for a preview
 * and a result, the values written to the log columns, the contact taken from a recipient, and the
 * SMTP settings drawn from an account. smtp_account() and message() supply the common input, and
 * each test changes the fields it is about. The expected texts are exact, since the documents and
 * column values are compared as strings.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json.h"
#include "send/send_records.h"
#include "send/smtp_delivery.h"

namespace bridge {
namespace {

Account smtp_account(std::optional<std::string> host) {
  Account a;
  a.id = 7;
  a.email = "ann@x.org";
  a.smtp_host = std::move(host);
  return a;
}

// Gmail files messages sent through its SMTP server by itself, so a copy saved by the program
// would be a duplicate. The host is trimmed and lower-cased before comparing, but the mode must be
// exactly "smtp": with "resend" or "SMTP" the copy is kept.
TEST(SentCopyFolder, GoogleSmtpHostsGetNoCopy) {
  const std::optional<std::string> sent = "Sent Items";
  EXPECT_EQ(sent_copy_folder(std::nullopt, smtp_account("mail.x.org")), std::nullopt);
  EXPECT_EQ(sent_copy_folder(sent, smtp_account("mail.x.org")), sent);
  EXPECT_EQ(sent_copy_folder(sent, smtp_account(std::nullopt)), sent);
  EXPECT_EQ(sent_copy_folder(sent, smtp_account("  SMTP.Gmail.com ")), std::nullopt);
  EXPECT_EQ(sent_copy_folder(sent, smtp_account("smtp.googlemail.com")), std::nullopt);
  // The whole host name has to match; starting with smtp.gmail.com is not enough.
  EXPECT_EQ(sent_copy_folder(sent, smtp_account("smtp.gmail.com.evil.org")), sent);
  Account resend = smtp_account("smtp.gmail.com");
  resend.smtp_mode = "resend";
  EXPECT_EQ(sent_copy_folder(sent, resend), sent);
  Account odd_mode = smtp_account("smtp.gmail.com");
  odd_mode.smtp_mode = "SMTP";
  EXPECT_EQ(sent_copy_folder(sent, odd_mode), sent);
}

OutgoingMessage message() {
  OutgoingMessage m;
  m.from = "Ann <ann@x.org>";
  m.to = {"bob@y.org"};
  m.cc = {"Carol <carol@y.org>"};
  m.subject = " Hi";
  m.text = "hi";
  m.attachments = {{"a.pdf", "docs/a.pdf"}};
  return m;
}

TEST(SendDocuments, PreviewAndResult) {
  Account account = smtp_account("mail.x.org");
  // Object keys come out in alphabetical order, so the expected text is sorted. An absent HTML
  // body is written as null, not left out.
  EXPECT_EQ(dump_compact(send_preview_json(account, message(), {"docs/a.pdf"}, "Sent")),
            R"({"account":"ann@x.org","attachments":["docs/a.pdf"],"bcc":[],)"
            R"("cc":["Carol <carol@y.org>"],"dryRun":true,"from":"Ann <ann@x.org>","html":null,)"
            R"("sent":false,"subject":" Hi","text":"hi","to":["bob@y.org"],"via":"smtp",)"
            R"("wouldSaveToSent":"Sent"})");
  // The result leaves out the bodies and attachments that the preview shows, and writes null for a
  // message id or log id that is absent.
  EXPECT_EQ(dump_compact(send_result_json(account, message(), std::nullopt, false, std::nullopt)),
            R"({"account":"ann@x.org","bcc":[],"cc":["Carol <carol@y.org>"],)"
            R"("from":"Ann <ann@x.org>","messageId":null,"savedToSentFolder":false,"sent":true,)"
            R"("sentLogId":null,"subject":" Hi","to":["bob@y.org"],"via":"smtp"})");
  json delivered = send_result_json(account, message(), std::string("2.0.0 Ok"), true, 12);
  EXPECT_EQ(delivered["messageId"], "2.0.0 Ok");
  EXPECT_EQ(delivered["savedToSentFolder"], true);
  EXPECT_EQ(delivered["sentLogId"], 12);
}

TEST(SendRecords, ColumnValues) {
  // No attachments gives no value at all, not the text "[]".
  EXPECT_EQ(attachments_json({}), std::nullopt);
  EXPECT_EQ(attachments_json({{"a.pdf", "docs/a.pdf"}, {"b", "/b"}}),
            R"([{"filename":"a.pdf","path":"docs/a.pdf"},{"filename":"b","path":"/b"}])");
  // The flag decides what an empty list becomes: no value when true, an empty string when false.
  EXPECT_EQ(joined_addresses({"a@x", "b@x"}, true), "a@x, b@x");
  EXPECT_EQ(joined_addresses({}, true), std::nullopt);
  EXPECT_EQ(joined_addresses({}, false), "");
  EXPECT_GT(sent_at_now(), 1700000000);
}

TEST(ContactUpdate, NameAndAddressForms) {
  struct Case {
    std::string recipient;
    std::optional<std::string> email, name;
  } cases[] = {
      {"  Bob@Y.org ", "bob@y.org", std::nullopt},
      {"\"Bob Lee\" <Bob@Y.org>", "bob@y.org", "Bob Lee"},
      {"\"\" <bob@y.org>", "bob@y.org", std::nullopt},
      {"  \"\"Bob\"\"  < bob@y.org >", "bob@y.org", "Bob"},
      {"ÉMILE <Émile@Y.org>", "émile@y.org", "ÉMILE"},
      {"a <b> c <bob@y.org>", "bob@y.org", "a <b> c"},
      {"bob@y.org> <", "bob@y.org> <", std::nullopt},
      {"Bob <no-at-sign>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = contact_update(c.recipient);
    if (!c.email) {
      EXPECT_FALSE(u) << c.recipient;
      continue;
    }
    ASSERT_TRUE(u) << c.recipient;
    EXPECT_EQ(u->email, *c.email) << c.recipient;
    EXPECT_EQ(u->display_name, c.name) << c.recipient;
  }
}

TEST(SmtpSettings, SecurityKeywordIsExact) {
  // Unknown text falls back to StartTls, so a capital or a leading space in "ssl" changes the
  // result. Nothing but the exact word "none" turns encryption off.
  const std::pair<const char*, SmtpSecurity> cases[] = {
      {"ssl", SmtpSecurity::Ssl},         {"none", SmtpSecurity::Plain},
      {"SSL", SmtpSecurity::StartTls},    {"NONE", SmtpSecurity::StartTls},
      {"starttls", SmtpSecurity::StartTls}, {"tls", SmtpSecurity::StartTls},
      {"", SmtpSecurity::StartTls},       {" ssl", SmtpSecurity::StartTls},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_smtp_security(text), expected) << text;
}

TEST(SmtpSettings, FromAccount) {
  Account a = smtp_account("mail.x.org");
  a.smtp_port = 587;
  a.smtp_security = "ssl";
  Credentials c;
  c.smtp = "pw";
  auto s = smtp_account_settings(a, c);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->server.host, "mail.x.org");
  EXPECT_EQ(s->server.port, 587);
  EXPECT_EQ(s->server.security, SmtpSecurity::Ssl);
  // No smtp_username was set, so the account's address is used to sign in.
  EXPECT_EQ(s->server.username, "ann@x.org");
  EXPECT_EQ(s->server.step_timeout_seconds, 60);
  EXPECT_EQ(s->secret, "pw");

  a.smtp_security.reset();
  a.smtp_username = "";
  s = smtp_account_settings(a, c);
  EXPECT_EQ(s->server.security, SmtpSecurity::StartTls);
  // An empty user name differs from an absent one: it is kept and not replaced by the address.
  EXPECT_EQ(s->server.username, "");

  a.smtp_port.reset();
  EXPECT_EQ(smtp_account_settings(a, c).error(), "SMTP port missing for ann@x.org");
  // The port is still missing here, so this also shows that the host is checked before the port.
  a.smtp_host.reset();
  EXPECT_EQ(smtp_account_settings(a, c).error(), "SMTP host missing for ann@x.org");
  a = smtp_account("mail.x.org");
  a.smtp_port = 25;
  EXPECT_EQ(smtp_account_settings(a, Credentials{}).error(),
            "no SMTP password stored for ann@x.org");
}

}  // namespace
}  // namespace bridge
