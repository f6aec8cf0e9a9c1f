// A small HTTPS client over libcurl for the token endpoints and the Resend API.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace bridge {

struct CurlApi;

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string body;
  std::string user_agent;
  long timeout_seconds = 0;          // the whole request; 0: no limit
  long connect_timeout_seconds = 0;  // name lookup, TCP and TLS; 0: libcurl's own
  long stall_seconds = 0;            // no byte moving either way for this long; 0: no limit
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase, possibly empty
  std::string body;
  std::string content_type = {};  // the Content-Type header's value, empty when absent
};

// Sends one request on a new connection, https only and TLS 1.2 or later (the
// address's scheme is checked by the callers, which name its setting). The error
// is the client's description, naming the failure kind and the address.
// The certificates trusted are those of net/trust_store.h. Without libcurl the
// error says why it could not be loaded.
Result<HttpResponse> http_send(const HttpRequest& request);
// The same through the given table of libcurl's functions.
Result<HttpResponse> http_send(const HttpRequest& request, const CurlApi& api);

// application/x-www-form-urlencoded, fields in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace bridge
