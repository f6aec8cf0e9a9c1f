// The secrets read while one request is served (passwords, API keys, access
// and refresh tokens, client secrets, and the encoded forms a sign-in sends
// them in, see sasl.h), so that the error text shown for that request cannot
// repeat one, whatever a server put into it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// While one lives, the secrets noted on its thread are collected in it; it
// stands for one request (a command line, one MCP tool call). Nested ones
// collect for the inner request only.
class RequestSecrets {
 public:
  RequestSecrets();
  ~RequestSecrets();
  RequestSecrets(const RequestSecrets&) = delete;
  RequestSecrets& operator=(const RequestSecrets&) = delete;

  // The error text as it may leave the program: every secret of this request
  // (also as JSON, IMAP quoting or URL form encoding write it) replaced by
  // "[redacted]", then control characters escaped as the quoted form does.
  std::string shown(std::string_view error_text) const;

 private:
  friend void note_secret(std::string_view secret);
  std::vector<std::string> secrets_;
  RequestSecrets* outer_;
};

// Adds a secret to the request being served; outside any request it is not kept.
void note_secret(std::string_view secret);

// Called inside a catch block: "internal error: {what}" for the exception being
// handled ("unknown exception" when it is no std::exception), as it was thrown;
// a request shows it through shown() like any other error.
std::string internal_error_text();

}  // namespace bridge
