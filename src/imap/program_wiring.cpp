// The program's own IMAP wiring (sign-in token source, connect defaults, the
// process-wide session pool), apart from the code it wires because it reaches
// into the credential store and the provider token cache.
#include <string_view>

#include "fmt/format.h"
#include "imap/imap_connect.h"
#include "imap/session_pool.h"
#include "secrets/access_token.h"
#include "secrets/credentials.h"

namespace bridge {
namespace {

std::string_view provider_display_name(ProviderKind kind) {
  return kind == ProviderKind::Google ? "Google" : "Microsoft";
}

}  // namespace

SignInTokenSource provider_token_source() {
  return [](const ImapSettings& settings) -> BResult<std::optional<std::string>> {
    auto credential = parse_oauth_credential(settings.secret);
    if (!credential) return std::optional<std::string>();
    if (!provider_owns_host(credential->provider, settings.host))
      return fail(BridgeError::auth(fmt::format("This account signs in with {0}, so it only connects to {0}'s servers.",
                                                provider_display_name(credential->provider))));
    TRY(std::string token, provider_access_token(credential->provider, credential->account_id));
    return std::optional<std::string>(std::move(token));
  };
}

BResult<ImapSession> imap_connect(const ImapSettings& settings) {
  static const ConnectOptions options = [] {
    ConnectOptions o;
    o.token_source = provider_token_source();
    return o;
  }();
  return imap_connect(settings, options);
}

SessionPool& session_pool() {
  static SessionPool pool([](const ImapSettings& settings) { return imap_connect(settings); });
  return pool;
}

}  // namespace bridge
