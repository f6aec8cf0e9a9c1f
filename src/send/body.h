// What a send request's bodies and file paths become in the message: the
// final HTML body with the sender's signature, the plain-text body and the
// attachment records.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/account.h"

namespace bridge {

// One file to attach. The content is read only when the message is built.
struct Attachment {
  std::string filename;  // last path component (lossy UTF-8, control characters as U+FFFD), or "attachment"
  std::string path;      // exactly as received
};

// The signature that may be appended: the identity's when it is not blank
// (taken untrimmed), otherwise the account's, which may be absent or blank.
std::optional<std::string> choose_signature(const Account& account, const Identity* identity);

// The final HTML body: `html` with an empty paragraph and the signature's HTML
// appended, when there is an HTML body, appending is asked for and the signature
// is not blank. Absent when there is no HTML body.
std::optional<std::string> append_signature_html(const std::optional<std::string>& html,
                                                 bool append_signature,
                                                 const std::optional<std::string>& signature);

// HTML to plain text, supplied by the caller (the reading module's html_to_text).
using HtmlToText = std::function<std::string(std::string_view html)>;

// The request's `text` unchanged when given, else the text of the final HTML
// body (signature included), else absent.
std::optional<std::string> plain_text_body(const std::optional<std::string>& text,
                                           const std::optional<std::string>& final_html,
                                           const HtmlToText& html_to_text);

// One record per path, in order. Each path must name an existing regular file
// (links followed); the first that does not fails with "attachment not found: {}".
Result<std::vector<Attachment>> collect_attachments(const std::vector<std::string>& paths);

}  // namespace bridge
