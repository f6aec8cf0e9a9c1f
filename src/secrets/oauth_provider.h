// The built-in descriptions of the two sign-in providers and their app registrations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bridge_error.h"
#include "secrets/credentials.h"

namespace bridge {

enum class EndpointTls { Implicit, StartTls };

struct MailEndpoint {
  std::string host;
  uint16_t port;
  EndpointTls tls;
};

// Fields the program does not read (authorization endpoint, scopes, redirect
// host) are kept so the description is complete for the desktop client's sign-in.
struct OAuthProvider {
  ProviderKind kind;
  std::string id;
  std::string display_name;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string sign_in_scopes;
  std::string mail_scope;
  std::string loopback_redirect_host;
  MailEndpoint imap;
  MailEndpoint smtp;
};

// The description with the current settings (PARVEL_BRIDGE_* overrides).
OAuthProvider oauth_provider(ProviderKind kind);

// The app registration used in the refresh request. The identifiers and the
// secret have no built-in value: an unset one is a Config error naming its variable.
struct OAuthClient {
  std::string client_id;
  std::optional<std::string> client_secret;  // Google only
};
BResult<OAuthClient> oauth_client(ProviderKind kind);

}  // namespace bridge
