// A libcurl that refuses an option which keeps a transfer safe: the request must end
// with that refusal before the transfer starts, for HTTPS and for SMTP alike.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "net/curl_api.h"
#include "net/http_client.h"
#include "send/smtp_delivery.h"

namespace bridge {
namespace {

const CurlApi* real = nullptr;
CURLoption refused = CURLOPT_LASTENTRY;
bool performed = false;

// libcurl's setopt, except for the refused option; the argument is read as libcurl
// reads it for the option's number.
CURLcode refusing_setopt(CURL* handle, CURLoption option, ...) {
  if (option == refused) return CURLE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    rc = real->easy_setopt(handle, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT || option >= CURLOPTTYPE_BLOB)
    rc = real->easy_setopt(handle, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    rc = real->easy_setopt(handle, option, va_arg(args, void (*)(void)));
  else
    rc = real->easy_setopt(handle, option, va_arg(args, curl_off_t));
  va_end(args);
  return rc;
}

CURLcode recorded_perform(CURL*) {
  performed = true;
  return CURLE_COULDNT_CONNECT;
}

class RequiredCurlOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = curl_api();
    ASSERT_TRUE(api) << api.error();
    real = *api;
    api_ = *real;
    api_.easy_setopt = refusing_setopt;
    api_.easy_perform = recorded_perform;
    refused = CURLOPT_LASTENTRY;
    performed = false;
  }
  std::string refusal(const char* name) const {
    return std::string("libcurl refused ") + name + ": " + real->easy_strerror(CURLE_NOT_BUILT_IN);
  }
  CurlApi api_;
};

struct Case {
  CURLoption option;
  const char* name;
};

TEST_F(RequiredCurlOptions, ARefusedOptionEndsAnHttpsRequestBeforeItStarts) {
  HttpRequest request;
  request.url = "https://127.0.0.1:9/token";
  request.body = "grant_type=refresh_token";
  const Case cases[] = {{BRIDGE_CURLOPT(PROTOCOLS_STR)}, {BRIDGE_CURLOPT(REDIR_PROTOCOLS_STR)},
                        {BRIDGE_CURLOPT(SSLVERSION)},    {BRIDGE_CURLOPT(SSL_VERIFYPEER)},
                        {BRIDGE_CURLOPT(SSL_VERIFYHOST)}, {BRIDGE_CURLOPT(CAINFO)},
                        {BRIDGE_CURLOPT(CAPATH)},         {BRIDGE_CURLOPT(SSL_OPTIONS)},
                        {BRIDGE_CURLOPT(SSL_CTX_DATA)},   {BRIDGE_CURLOPT(SSL_CTX_FUNCTION)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refused = c.option;
    performed = false;
    auto sent = http_send(request, api_);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "error building the request for url (https://127.0.0.1:9/token): " + refusal(c.name));
    EXPECT_FALSE(performed);
  }
  // Nothing refused: the same request reaches the transfer.
  refused = CURLOPT_LASTENTRY;
  auto sent = http_send(request, api_);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(performed);
  EXPECT_EQ(sent.error().rfind("error sending request for url (https://127.0.0.1:9/token): ", 0), 0u)
      << sent.error();
}

TEST_F(RequiredCurlOptions, ARefusedOptionEndsAnSmtpSendBeforeItConnects) {
  BuiltMessage message{"Subject: x\r\n\r\nx\r\n", {"ann@example.org", {"bob@example.org"}}};
  SmtpAuth auth{SmtpAuth::Mechanism::Password, "pw"};
  const Case cases[] = {{BRIDGE_CURLOPT(PROTOCOLS_STR)},  {BRIDGE_CURLOPT(USE_SSL)},
                        {BRIDGE_CURLOPT(SSL_VERIFYPEER)}, {BRIDGE_CURLOPT(SSL_VERIFYHOST)},
                        {BRIDGE_CURLOPT(SSLVERSION)},     {BRIDGE_CURLOPT(CAINFO)},
                        {BRIDGE_CURLOPT(CAPATH)},         {BRIDGE_CURLOPT(SSL_OPTIONS)},
                        {BRIDGE_CURLOPT(SSL_CTX_DATA)},   {BRIDGE_CURLOPT(SSL_CTX_FUNCTION)}};
  const std::pair<SmtpSecurity, const char*> modes[] = {{SmtpSecurity::Ssl, "relay"},
                                                        {SmtpSecurity::StartTls, "starttls relay"},
                                                        {SmtpSecurity::Plain, "send"}};
  for (const auto& [security, step] : modes) {
    SmtpServer server{"127.0.0.1", 9, security, "ann", 5};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(step) + " " + c.name);
      refused = c.option;
      performed = false;
      auto sent = smtp_send(server, auth, message, api_);
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().text(), std::string("smtp: ") + step + ": " + refusal(c.name));
      EXPECT_FALSE(performed);
    }
    refused = CURLOPT_LASTENTRY;
    auto sent = smtp_send(server, auth, message, api_);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(performed);
    EXPECT_EQ(sent.error().text().rfind("smtp: send: ", 0), 0u) << sent.error().text();
  }
}

}  // namespace
}  // namespace bridge
