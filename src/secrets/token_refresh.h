// The refresh-token grant at a provider's token endpoint.
#pragma once

#include <functional>
#include <string>

#include "core/bridge_error.h"
#include "net/http_client.h"
#include "secrets/oauth_provider.h"
#include "secrets/token_answer.h"

namespace bridge {

// How a request reaches the network; http_send in the program, a recorder in tests.
using HttpTransport = std::function<Result<HttpResponse>(const HttpRequest&)>;

// The POST with its form fields in the endpoint's expected order, 20 s limit.
HttpRequest refresh_request(const OAuthProvider& provider, const OAuthClient& client,
                            const std::string& refresh_token);

// Sends the request and decodes the body whatever the status; failures are Http errors.
BResult<TokenAnswer> send_refresh(const HttpTransport& transport, const HttpRequest& request);

}  // namespace bridge
