// The SASL sign-ins that send a secret base64-encoded: XOAUTH2 over IMAP in our
// own code, PLAIN, LOGIN and XOAUTH2 over SMTP through libcurl. A server may
// quote the line it refuses, so each exact encoded form is a secret of the
// request as much as the secret itself.
#pragma once

#include <string>
#include <string_view>

namespace bridge {

enum class SaslMechanism { Plain, Login, XOAuth2 };

// XOAUTH2's response as it is sent: the base64 of
// "user={user}\x01auth=Bearer {token}\x01\x01", as libcurl also writes it.
std::string xoauth2_response(std::string_view user, std::string_view token);

// Notes the secret and the base64 lines the mechanism sends it in for user:
// PLAIN's "\0{user}\0{password}" (libcurl's, no authorisation identity) and
// "{user}\0{user}\0{password}" (the identity given), LOGIN's line of the
// password alone, XOAUTH2's response.
void note_sign_in_secret(SaslMechanism mechanism, std::string_view user, std::string_view secret);

}  // namespace bridge
