// A libcurl callback of ours that throws (here: std::bad_alloc while it keeps what
// the server sent) must end its transfer with that cause as the error, not unwind
// through libcurl's frames. Real transfers, to a server on the loopback interface
// that sends fixed bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "net/curl_api.h"
#include "net/http_client.h"
#include "send/smtp_delivery.h"
#include "test_platform.h"

namespace {

// Allocations of at least this many bytes fail on this thread; none do outside a transfer.
thread_local std::size_t refused_from = SIZE_MAX;

}  // namespace

// The program's allocations go through here in this test program, so a test can
// make the callbacks' appends fail as they would with the memory exhausted.
void* operator new(std::size_t size) {
  if (size >= refused_from) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

namespace bridge {
namespace {

const CurlApi* real = nullptr;

// The server of one transfer: its first client gets the bytes. libcurl calls the
// progress function whenever it waits, before a greeting too, so the test serves
// from there, on libcurl's thread.
struct Server {
  testing::Listener listener = testing::listen_on_loopback();
  std::string bytes;
  int client = -1;
  ~Server() {
    if (client >= 0) testing::close_socket(client);
    testing::close_socket(listener.fd);
  }
};
Server* server = nullptr;

int serve(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  if (server->client < 0 && testing::readable_now(server->listener.fd)) {
    server->client = testing::accept_connection(server->listener.fd);
    if (server->client >= 0) testing::send_bytes(server->client, server->bytes.data(), server->bytes.size());
  }
  return 0;
}

// libcurl's perform with the test's server, plain HTTP allowed (the test has no TLS
// peer), and every allocation of 8 KiB or more refused while it runs.
CURLcode perform_with_server(CURL* h) {
  real->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,smtp");
  real->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, serve);
  real->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  struct Refusal {
    Refusal() { refused_from = 8 * 1024; }
    ~Refusal() { refused_from = SIZE_MAX; }
  } refusal;
  return real->easy_perform(h);
}

// The error the program reports for a transfer with the server on that port.
using Transfer = std::string (*)(const CurlApi& api, uint16_t port);

std::string http_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/token"; }

std::string http_error(const CurlApi& api, uint16_t port) {
  HttpRequest request;
  request.url = http_url(port);
  request.body = "grant_type=refresh_token";
  request.timeout_seconds = 10;
  auto sent = http_send(request, api);
  return sent ? "no error" : sent.error();
}

std::string smtp_error(const CurlApi& api, uint16_t port) {
  BuiltMessage message{"Subject: x\r\n\r\nx\r\n", {"ann@example.org", {"bob@example.org"}}};
  SmtpServer smtp{"127.0.0.1", port, SmtpSecurity::Plain, "ann", 5};
  auto sent = smtp_send(smtp, {SmtpAuth::Mechanism::Password, "pw"}, message, api);
  return sent ? "no error" : sent.error().text();
}

TEST(CurlCallbackFailure, EndsTheTransferWithTheCallbacksError) {
  auto api = curl_api();
  ASSERT_TRUE(api) << api.error();
  real = *api;
  CurlApi with_server = *real;
  with_server.easy_perform = perform_with_server;
  const std::string padding(10000, 'x');
  const struct {
    const char* callback;
    Transfer transfer;
    std::string server_bytes;
    std::string error;  // after the url, for HTTP
  } cases[] = {
      {"HTTP header", http_error,
       "HTTP/1.1 200 OK\r\nX-Padding: " + padding + "\r\nContent-Length: 2\r\n\r\n{}",
       "internal error: std::bad_alloc"},
      {"HTTP body", http_error, "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + padding,
       "internal error: std::bad_alloc"},
      {"SMTP reply line", smtp_error, "220 " + padding + "\r\n",
       "smtp: send: internal error: std::bad_alloc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callback);
    Server s;
    s.bytes = c.server_bytes;
    server = &s;
    std::string expected = c.transfer == http_error
                               ? "error sending request for url (" + http_url(s.listener.port) + "): " + c.error
                               : c.error;
    EXPECT_EQ(c.transfer(with_server, s.listener.port), expected);
    EXPECT_GE(s.client, 0) << "libcurl never connected";
  }
}

}  // namespace
}  // namespace bridge
