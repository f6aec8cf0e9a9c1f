/*
 * Builds what the session pool needs to sign in. The pool gets one connector, which calls
 * imap_connect with the gate and a token source; the token source looks at the account's secret
 * and either obtains a provider access token or answers that there is none to use. Both work on
 * the context's own gate and tokens by reference.
 */
#include "app/bridge_context.h"

#include <string_view>

#include "fmt/format.h"
#include "imap/imap_connect.h"
#include "secrets/access_token.h"
#include "secrets/credentials.h"

namespace bridge {
namespace {

std::string_view provider_display_name(ProviderKind kind) {
  return kind == ProviderKind::Google ? "Google" : "Microsoft";
}

// Provider credentials (parse_oauth_credential): the provider host rule, then
// provider_access_token. Passwords: nothing.
SignInTokenSource provider_token_source(AccessTokens& tokens) {
  return [&tokens](const ImapSettings& settings) -> BResult<std::optional<std::string>> {
    auto credential = parse_oauth_credential(settings.secret);
    if (!credential) return std::optional<std::string>();
    // Checked before the token is requested, so a host outside the provider's own never gets as
    // far as one.
    if (!provider_owns_host(credential->provider, settings.host))
      return fail(BridgeError::auth(fmt::format("This account signs in with {0}, so it only connects to {0}'s servers.",
                                                provider_display_name(credential->provider))));
    TRY(std::string token, provider_access_token(tokens, credential->provider, credential->account_id));
    return std::optional<std::string>(std::move(token));
  };
}

// imap_connect with the 60 s limit, under the gate, with the provider token source.
SessionPool::Connector signing_in(SignInGate& gate, AccessTokens& tokens) {
  ConnectOptions options;
  options.token_source = provider_token_source(tokens);
  // options is copied because the local ends with this call; the gate is held by reference and
  // must outlive the connector.
  return [&gate, options](const ImapSettings& settings) { return imap_connect(settings, gate, options); };
}

}  // namespace

// Members are initialised in the order the struct declares them: credentials before tokens, which
// dereferences it, then gate, then pool, which refers to both.
BridgeContext::BridgeContext(HomeLocation found, AppDb opened, uint32_t recipient_limit,
                             std::unique_ptr<CredentialStore> store, TokenServices token_services)
    : location(std::move(found)),
      db(std::move(opened)),
      max_recipients(recipient_limit),
      credentials(std::move(store)),
      tokens{*credentials, std::move(token_services), {}},
      pool(signing_in(gate, tokens)) {}

}  // namespace bridge
