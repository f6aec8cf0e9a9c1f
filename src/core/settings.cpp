#include "core/settings.h"

#include "core/platform.h"
#include "core/text.h"
#include "fmt/format.h"

namespace bridge::settings {

std::string value(const char* name, const char* builtin) {
  std::string var = fmt::format("PARVEL_BRIDGE_{}", name);
  auto v = environment_value(var.c_str());
  if (v && !v->empty()) return *v;
  return builtin;
}

// Pieces are trimmed and empty ones dropped: " a, ,b," gives "a" and "b". A value holding only
// commas therefore gives an empty list, not the built-in one.
std::vector<std::string> list(const char* name, const char* builtin) {
  std::vector<std::string> out;
  std::string text = value(name, builtin);
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string piece = trim(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<std::string> required(const char* name, const char* what) {
  // The empty built-in value stands for "missing", so an unset variable and an empty one end in
  // the same error.
  std::string v = value(name, "");
  if (v.empty())
    return fail(fmt::format("{} is not configured: set PARVEL_BRIDGE_{}", what, name));
  return v;
}

std::string google_imap_host() { return value("GOOGLE_IMAP_HOST", "imap.gmail.com"); }
std::vector<std::string> microsoft_imap_hosts() {
  return list("MICROSOFT_IMAP_HOSTS", "outlook.office365.com,imap-mail.outlook.com");
}
std::string google_smtp_host() { return value("GOOGLE_SMTP_HOST", "smtp.gmail.com"); }
std::string microsoft_smtp_host() { return value("MICROSOFT_SMTP_HOST", "smtp.office365.com"); }
std::vector<std::string> google_smtp_hosts() {
  return list("GOOGLE_SMTP_HOSTS", "smtp.gmail.com,smtp.googlemail.com");
}

Result<void> require_https(const char* name, std::string_view address) {
  if (address.size() > 8 && ascii_iequals(address.substr(0, 8), "https://")) return {};
  return fail(fmt::format("PARVEL_BRIDGE_{} must be an https address, not {}", name, address));
}

// Uses the shared name constant, so that a caller can hand the same name to require_https and the
// error names the right variable.
std::string google_token_endpoint() {
  return value(kGoogleTokenEndpoint, "https://oauth2.googleapis.com/token");
}
std::string microsoft_token_endpoint() {
  return value(kMicrosoftTokenEndpoint,
               "https://login.microsoftonline.com/common/oauth2/v2.0/token");
}
Result<std::string> google_client_id() {
  return required("GOOGLE_CLIENT_ID", "the Google client identifier");
}
Result<std::string> google_client_secret() {
  return required("GOOGLE_CLIENT_SECRET", "the Google client secret");
}
Result<std::string> microsoft_client_id() {
  return required("MICROSOFT_CLIENT_ID", "the Microsoft client identifier");
}

std::string resend_base_url() { return value(kResendBaseUrl, "https://api.resend.com"); }

}  // namespace bridge::settings
