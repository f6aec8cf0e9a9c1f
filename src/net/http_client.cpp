/*
 * Carries out one HTTP request as one libcurl easy transfer and turns the outcome into an
 * HttpResponse or a single error text. The shorter http_send fetches the table of libcurl
 * functions and passes it to the longer one, which sets the options, performs the transfer and
 * then asks for status and content type. During easy_perform, libcurl calls on_body and on_header,
 * which fill the response through a Transfer on http_send's stack. Each step that can refuse the
 * request comes before easy_perform, so such a failure sends nothing.
 */
#include "net/http_client.h"

#include <memory>

#include "core/callback_guard.h"
#include "core/text.h"
#include "fmt/format.h"
#include "net/trust_store.h"

namespace bridge {
namespace {

// What the callbacks fill during one transfer.
struct Transfer {
  // Refers to a local of http_send, which must be declared before the Transfer and outlive
  // easy_perform.
  HttpResponse& response;
  // Shared by both callbacks, so one check after the transfer sees a failure in either.
  CallbackGuard guard;
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  // libcurl ends the transfer when a write callback returns anything but the byte count it was
  // given.
  return t->guard.run(CURL_WRITEFUNC_ERROR, [&] {
    // The body comes in pieces without a terminating zero, so each is appended by its length.
    t->response.body.append(data, size * count);
    return size * count;
  });
}

// Keeps the reason phrase of the last status line (redirects and 100 Continue excluded).
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  return t->guard.run(CURL_WRITEFUNC_ERROR, [&] {
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      std::string& reason = t->response.reason;
      // Each status line starts afresh, so the last response wins; a line without a second space
      // leaves the reason empty.
      reason.clear();
      auto first = line.find(' ');
      auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
      if (second != std::string::npos) {
        // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason is taken from 13
        // and then loses its line ending.
        reason = line.substr(second + 1);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
      }
    }
    return size * count;
  });
}

}  // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each pair adds at least '=', so `out` is empty only before the first one, even when names
    // and values are empty: ("a", "1") and ("b", "") give "a=1&b=".
    if (!out.empty()) out += '&';
    out += percent_encode(name) + '=' + percent_encode(value);
  }
  return out;
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  auto api = curl_api();
  if (!api) return fail(fmt::format("error building the request for url ({}): {}", request.url, api.error()));
  return http_send(request, **api);
}

Result<HttpResponse> http_send(const HttpRequest& request, const CurlApi& api) {
  auto building_failed = [&](const std::string& why) {
    return fail(fmt::format("error building the request for url ({}): {}", request.url, why));
  };
  std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) return building_failed("no transfer handle");
  CURL* h = curl.get();
  HttpResponse response;
  Transfer transfer{response, {}};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = api.slist_append(headers, fmt::format("{}: {}", name, value).c_str());
  // libcurl does not copy the list, so it has to stay alive until easy_perform has returned.
  std::unique_ptr<curl_slist, decltype(api.slist_free_all)> header_guard(headers, api.slist_free_all);
  if (!request.headers.empty() && !headers) return building_failed("out of memory");
  api.set(h, CURLOPT_URL, request.url.c_str());
  api.set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // The body is handed over for POST only; other methods are sent without it.
  if (request.method == "POST") {
    api.set(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer instead of copying, so the request must stay unchanged during the
    // transfer. The explicit size lets the body hold zero bytes.
    api.set(h, CURLOPT_POSTFIELDS, request.body.data());
    api.set(h, CURLOPT_POSTFIELDSIZE_LARGE, request.body.size());
  }
  if (headers) api.set(h, CURLOPT_HTTPHEADER, headers);
  if (!request.user_agent.empty()) api.set(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.timeout_seconds > 0) api.set(h, CURLOPT_TIMEOUT, request.timeout_seconds);
  if (request.connect_timeout_seconds > 0)
    api.set(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  if (request.stall_seconds > 0) {
    // Under one byte a second for that long: nothing moves, however slow a transfer may be.
    api.set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.set(h, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
  }
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  api.set(h, CURLOPT_NOSIGNAL, 1L);
  // Secrets travel in these requests: never in the clear, never over TLS before
  // 1.2 (which a permissive system configuration would allow), never to a server
  // whose certificate is not verified. An option refused is a request not sent.
  if (auto safe = set_required(api, h, {{BRIDGE_CURLOPT(PROTOCOLS_STR), "https"},
                                        {BRIDGE_CURLOPT(REDIR_PROTOCOLS_STR), "https"},
                                        {BRIDGE_CURLOPT(SSLVERSION), CURL_SSLVERSION_TLSv1_2},
                                        {BRIDGE_CURLOPT(SSL_VERIFYPEER), 1L},
                                        {BRIDGE_CURLOPT(SSL_VERIFYHOST), 2L}});
      !safe)
    return building_failed(safe.error());
  if (auto trusted = trust_system_roots(api, h, trusted_locations()); !trusted)
    return building_failed(trusted.error());
  api.set(h, CURLOPT_WRITEFUNCTION, on_body);
  api.set(h, CURLOPT_WRITEDATA, &transfer);
  api.set(h, CURLOPT_HEADERFUNCTION, on_header);
  api.set(h, CURLOPT_HEADERDATA, &transfer);
  // Starts empty, so an error for which libcurl writes no text falls back to easy_strerror below.
  char errbuf[CURL_ERROR_SIZE] = {0};
  api.set(h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = api.easy_perform(h);
  if (rc != CURLE_OK || transfer.guard.failed()) {
    // The guard's text goes first: libcurl itself would only report that a callback failed.
    std::string detail = transfer.guard.failed() ? transfer.guard.error_text()
                         : errbuf[0]             ? errbuf
                                                 : api.easy_strerror(rc);
    const char* kind = rc == CURLE_OPERATION_TIMEDOUT ? "operation timed out"
                                                       : "error sending request";
    return fail(fmt::format("{} for url ({}): {}", kind, request.url, detail));
  }
  // An HTTP error status is no failure here: a 404 or 500 returns as a response, and the caller
  // has to look at `status`.
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* content_type = nullptr;
  // The text belongs to the handle and is null without the header, so it is copied before the
  // handle is released.
  if (api.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    response.content_type = content_type;
  return response;
}

}  // namespace bridge
