/*
 * Builds the form POST that trades a refresh token for an access token, and turns the transport's
 * reply into a TokenAnswer. Transport and decoding failures both become Http errors.
 */
#include "secrets/token_refresh.h"

#include "fmt/format.h"

namespace bridge {

HttpRequest refresh_request(const OAuthProvider& provider, const OAuthClient& client,
                            const std::string& refresh_token) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"},
      {"refresh_token", refresh_token},
      {"client_id", client.client_id},
  };
  if (client.client_secret) fields.emplace_back("client_secret", *client.client_secret);
  HttpRequest request;
  request.method = "POST";
  request.url = provider.token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_encode(fields);
  request.user_agent = "Parvel/" BRIDGE_VERSION;
  request.timeout_seconds = 20;
  return request;
}

BResult<TokenAnswer> send_refresh(const HttpTransport& transport, const HttpRequest& request) {
  auto response = transport(request);
  if (!response) return fail(BridgeError::http(response.error()));
  // The status is not consulted, so a 400 reply holding {"error":"invalid_grant"} decodes normally
  // and its error member reaches provider_access_token.
  auto answer = decode_token_answer(response->body);
  // The decoder's reason gives a byte position, member name or JSON type, not the member's value.
  if (!answer)
    return fail(BridgeError::http(fmt::format("error decoding response body for url ({}): {}",
                                              request.url, answer.error())));
  return std::move(answer).value();
}

}  // namespace bridge
