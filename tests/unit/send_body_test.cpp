/*
 * Checks the pieces a message body is put together from: the signature chosen, the signature
 * appended to the HTML, the plain text derived from that HTML, and the list of attached files. The
 * body functions work on optional strings, where an absent value and a blank one can mean
 * different things, so the tests take both. The attachment tests create real files in a temporary
 * directory, because the outcome depends on what the file system says about each path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/platform.h"
#include "send/body.h"
#include "test_db.h"

namespace bridge {
namespace {

TEST(AppendSignatureHtml, SignatureForms) {
  // Text without a tag is escaped and its newlines become <br>; "a < b" counts as such text
  // because a space follows the sign. Once a tag is found nothing is escaped, so "Ann & co" after
  // <br/> keeps its ampersand. Block tags such as div, table, hr or h2, in either case, go in as
  // they are; inline ones are wrapped in a paragraph.
  struct Case {
    const char* signature;
    const char* expected;  // appended after "<p>body</p><p></p>"
  } cases[] = {
      {"Ann\nSales", "<p>Ann<br>Sales</p>"},
      {"  Ann & \"Co\" 'x'\r\n", "<p>Ann &amp; &quot;Co&quot; &#39;x&#39;</p>"},
      {"a < b\nc", "<p>a &lt; b<br>c</p>"},
      {"<div class=\"sig\">Ann</div>", "<div class=\"sig\">Ann</div>"},
      {"<table><tr><td>Ann</td></tr></table>", "<table><tr><td>Ann</td></tr></table>"},
      {"<P>Ann</P>", "<P>Ann</P>"},
      {"<b>Ann</b>", "<p><b>Ann</b></p>"},
      {"<br/>Ann & co", "<p><br/>Ann & co</p>"},
      {"<hr/>Ann", "<hr/>Ann"},
      {"<h2\nid=x>Ann</h2>", "<h2\nid=x>Ann</h2>"},
      {"<pretext>Ann", "<p><pretext>Ann</p>"},  // "pre" must end the tag name
      {"<CENTER>Ann</CENTER>", "<CENTER>Ann</CENTER>"},
  };
  for (const auto& c : cases) {
    auto out = append_signature_html(std::string("<p>body</p>"), true, std::string(c.signature));
    ASSERT_TRUE(out) << c.signature;
    EXPECT_EQ(*out, std::string("<p>body</p><p></p>") + c.expected) << c.signature;
  }
}

TEST(AppendSignatureHtml, NothingAppended) {
  const std::optional<std::string> body = "<p>b</p>";
  EXPECT_EQ(append_signature_html(body, false, "Ann"), body);
  EXPECT_EQ(append_signature_html(body, true, std::nullopt), body);
  EXPECT_EQ(append_signature_html(body, true, " \n\t "), body);
  // Without an HTML body the signature does not create one; the result stays absent.
  EXPECT_EQ(append_signature_html(std::nullopt, true, "Ann"), std::nullopt);
}

TEST(ChooseSignature, IdentityFallsBackToAccountWhenBlank) {
  Account account;
  account.signature_html = "account sig";
  Identity identity;
  EXPECT_EQ(choose_signature(account, nullptr), "account sig");
  EXPECT_EQ(choose_signature(account, &identity), "account sig");
  identity.signature_html = "   ";
  EXPECT_EQ(choose_signature(account, &identity), "account sig");
  // Blankness is judged on the trimmed text, but the signature is returned with its spaces.
  identity.signature_html = "  id sig ";
  EXPECT_EQ(choose_signature(account, &identity), "  id sig ");
  account.signature_html.reset();
  identity.signature_html.reset();
  EXPECT_EQ(choose_signature(account, &identity), std::nullopt);
}

TEST(PlainTextBody, GivenTextWinsElseDerivedFromFinalHtml) {
  HtmlToText upper = [](std::string_view html) { return "TEXT OF " + std::string(html); };
  EXPECT_EQ(plain_text_body(std::string("mine"), std::string("<p>x</p>"), upper), "mine");
  EXPECT_EQ(plain_text_body(std::nullopt, std::string("<p>x</p>"), upper), "TEXT OF <p>x</p>");
  EXPECT_EQ(plain_text_body(std::nullopt, std::nullopt, upper), std::nullopt);
}

// A file named in UTF-8, as the program names it; returns its path.
std::string write_file(const testing::TempDir& dir, const std::string& name, const std::string& bytes) {
  std::filesystem::path path = dir.path() / path_from_text(name);
  // The temporary stream closes at the end of the statement, so the bytes are written before the
  // path is used.
  std::ofstream(path, std::ios::binary) << bytes;
  return path_text(path);
}

TEST(CollectAttachments, RegularFilesOnlyInOrder) {
  testing::TempDir dir;
  std::string pdf = write_file(dir, "report.pdf", "x");
  std::string cafe = write_file(dir, "caf\xc3\xa9.txt", "y");
  std::string d = path_text(dir.path());

  auto ok = collect_attachments({pdf, cafe});
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].filename, "report.pdf");
  EXPECT_EQ((*ok)[0].path, pdf);
  EXPECT_EQ((*ok)[1].filename, "caf\xc3\xa9.txt");

  // Four ways to be no regular file: a directory, an absent name, a path that goes through a file,
  // and an empty string. The list also ends in a second missing path, so the error must name the
  // first one.
  for (const std::string& missing : {d, d + "/nope.txt", pdf + "/x", std::string()}) {
    auto r = collect_attachments({pdf, missing, d + "/also-missing"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "attachment not found: " + missing);
  }
}

TEST(CollectAttachments, LinkToAFileIsTheFile) {
  testing::TempDir dir;
  std::string pdf = write_file(dir, "report.pdf", "x");
  std::error_code ec;
  std::filesystem::create_symlink(path_from_text(pdf), dir.path() / "link", ec);
  if (ec) GTEST_SKIP() << "this system cannot make a symbolic link here: " << ec.message();
  auto ok = collect_attachments({path_text(dir.path() / "link")});
  ASSERT_TRUE(ok) << ok.error();
  // The attachment is named after the link, not after report.pdf, which it points to.
  EXPECT_EQ((*ok)[0].filename, "link");
}

}  // namespace
}  // namespace bridge
