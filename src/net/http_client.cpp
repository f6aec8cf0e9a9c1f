/*
 * Sends one HTTPS request through a libcurl easy handle and returns the status, reason phrase,
 * content type and body, or a failure with a readable message. The handle is configured first,
 * then a blocking perform feeds the two callbacks, which write straight into the response. The
 * same file builds URL-encoded form bodies. Both entry points make sure libcurl's global
 * initialisation has run before they use it.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "fmt/format.h"
#include "net/curl_global.h"
#include "net/trust_store.h"

namespace bridge {
namespace {

// Returning any count other than the bytes received would make libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the last status line (redirects and 100 Continue excluded).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    auto* reason = static_cast<std::string*>(user);
    reason->clear();
    auto first = line.find(' ');
    // The reason starts after the second space: "HTTP/1.1 404 Not Found" gives "Not Found". A
    // status line without a second space leaves it empty.
    auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second != std::string::npos) {
      *reason = line.substr(second + 1);
      while (!reason->empty() && (reason->back() == '\r' || reason->back() == '\n'))
        reason->pop_back();
    }
  }
  return size * count;
}

}  // namespace

// Joins the fields in the order given, percent-encoding names and values: the pair "a", "b c"
// becomes "a=b%20c", with the space as %20 and not "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  ensure_curl_global_init();
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    char* n = curl_easy_escape(nullptr, name.c_str(), static_cast<int>(name.size()));
    char* v = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
    // A null from the escape call counts as an empty string, and curl_free accepts null.
    out += n ? n : "";
    out += '=';
    out += v ? v : "";
    curl_free(n);
    curl_free(v);
  }
  return out;
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  ensure_curl_global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  // The result of the global initialisation is not looked at, so a libcurl that could not be
  // loaded shows up here as a null handle.
  if (!curl) return fail(fmt::format("error building the request for url ({})", request.url));
  CURL* h = curl.get();
  HttpResponse response;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, fmt::format("{}: {}", name, value).c_str());
  // libcurl does not copy the header list, so the guard keeps it until the function returns, on
  // failure paths too.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers,
                                                                          curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // This replaces only the method word; the body is attached just for an exact "POST".
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body is not copied either, so request.body must stay unchanged until perform returns.
    // The explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    // The cast matters because a variadic argument is read with the type that the option's number
    // implies, here curl_off_t.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  // Zero or a negative number leaves libcurl's own default in force.
  if (request.timeout_seconds > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds);
  if (request.connect_timeout_seconds > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  if (request.stall_seconds > 0) {
    // Under one byte a second for that long: nothing moves, however slow a transfer may be.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
  }
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Secrets travel in these requests: never in the clear, never over TLS before
  // 1.2 (which a permissive system configuration would allow).
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  trust_system_roots(h);  // SSL_CERT_FILE, else the system store
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.reason);
  // Zero-filled, so that after a failure an empty buffer means libcurl gave no detail and the
  // general text for the code is used.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(h);
  // Only transfer failures end here. A 404 or 500 answer still counts as CURLE_OK, so callers must
  // look at the status.
  if (rc != CURLE_OK) {
    const char* detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // This one code covers the total, connect and stall limits alike.
    const char* kind = rc == CURLE_OPERATION_TIMEDOUT ? "operation timed out"
                                                       : "error sending request";
    return fail(fmt::format("{} for url ({}): {}", kind, request.url, detail));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // The string belongs to the handle, so it is copied into the response before the handle is
  // cleaned up; it stays null when the server sent no such header.
  char* content_type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    response.content_type = content_type;
  return response;
}

}  // namespace bridge
