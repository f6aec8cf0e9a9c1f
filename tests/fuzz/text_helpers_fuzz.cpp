// libFuzzer target for the text helpers that server and message data pass
// through (built with -DBRIDGE_FUZZ=ON): both HTML-to-text conversions, the
// text-to-HTML one, body cleaning, the quoted form, the escaping and redaction
// of error texts and the Unicode rules. Checks, beyond not crashing: every
// result is valid UTF-8; the quoted form and a shown error hold no control
// character and a shown error no secret; trimming is idempotent; a prefix of
// n characters has n characters.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/request_secrets.h"
#include "core/text.h"
#include "core/text_view.h"
#include "mime/html_to_text.h"
#include "mailbox/message_text.h"
#include "mailbox/summary.h"
#include "mime/parser_html.h"

using namespace bridge;

namespace {

void must_be_utf8(std::string_view s) {
  if (!is_valid_utf8(s)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  must_be_utf8(html_to_text(bytes));
  must_be_utf8(parser_html_to_text(bytes));
  must_be_utf8(parser_text_to_html(bytes));

  std::string text = lossy_utf8(bytes);
  must_be_utf8(text);
  must_be_utf8(clean_text_body(text));
  must_be_utf8(tidy_text_lines(text, false));

  std::string quoted = quoted_form(text);
  must_be_utf8(quoted);
  for (unsigned char c : quoted)
    if (c < 0x20 || c == 0x7f) std::abort();

  {
    RequestSecrets request;
    std::string secret(text.substr(0, size % 7));
    note_secret(secret);
    std::string shown = request.shown(text);
    for (unsigned char c : shown)
      if (c < 0x20 || c == 0x7f) std::abort();
    // A secret made of what the marker and the escapes are written with could
    // reappear from them; any other must be gone.
    bool could_reappear = secret.find_first_of("[redacted]\\u{}0123456789abcdefrnt") != std::string::npos;
    if (!secret.empty() && !could_reappear && shown.find(secret) != std::string::npos) std::abort();
  }

  std::string trimmed = trim(text);
  if (trim(trimmed) != trimmed || trim_view(text) != trimmed) std::abort();
  must_be_utf8(to_lower(text));
  must_be_utf8(to_upper(text));
  must_be_utf8(normalize_message_id(text));

  size_t n = size % 64;
  bool truncated = false;
  std::string_view prefix = utf8_prefix(text, n, &truncated);
  size_t count = char_count(text);
  if (char_count(prefix) != std::min(n, count) || truncated != (count > n)) std::abort();
  return 0;
}
