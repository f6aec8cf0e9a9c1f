// Provider endpoints, hosts and app registrations: built-in public values,
// each overridable by an environment variable PARVEL_BRIDGE_<NAME>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace bridge::settings {

// The value of PARVEL_BRIDGE_<name> when set, else the built-in value.
std::string value(const char* name, const char* builtin);
// A comma-separated list setting.
std::vector<std::string> list(const char* name, const char* builtin);
// A setting without a built-in value; a clear error naming the variable when unset.
Result<std::string> required(const char* name, const char* what);

// Provider IMAP hosts, lower case: Google's and Microsoft's two.
std::string google_imap_host();
std::vector<std::string> microsoft_imap_hosts();
std::string google_smtp_host();
std::string microsoft_smtp_host();
// Google's two SMTP host names (accounts sending through them get no Sent copy).
std::vector<std::string> google_smtp_hosts();

// The names of the settings that say where secrets are sent.
inline constexpr const char* kGoogleTokenEndpoint = "GOOGLE_TOKEN_ENDPOINT";
inline constexpr const char* kMicrosoftTokenEndpoint = "MICROSOFT_TOKEN_ENDPOINT";
inline constexpr const char* kResendBaseUrl = "RESEND_BASE_URL";

// Refresh tokens, client secrets and API keys go only to https addresses: an
// address of another scheme set in PARVEL_BRIDGE_<name> is refused, naming it.
Result<void> require_https(const char* name, std::string_view address);

std::string google_token_endpoint();
std::string microsoft_token_endpoint();
Result<std::string> google_client_id();
Result<std::string> google_client_secret();
Result<std::string> microsoft_client_id();

std::string resend_base_url();

}  // namespace bridge::settings
