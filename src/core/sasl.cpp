#include "core/sasl.h"

#include "core/base64.h"
#include "core/request_secrets.h"

namespace bridge {

std::string xoauth2_response(std::string_view user, std::string_view token) {
  std::string message = "user=";
  message.append(user).append("\x01" "auth=Bearer ").append(token).append("\x01\x01");
  return base64_encode(message);
}

void note_sign_in_secret(SaslMechanism mechanism, std::string_view user, std::string_view secret) {
  note_secret(secret);
  switch (mechanism) {
    case SaslMechanism::Plain: {
      std::string tail = std::string(1, '\0').append(user).append(1, '\0').append(secret);
      note_secret(base64_encode(tail));
      note_secret(base64_encode(std::string(user) + tail));
      break;
    }
    case SaslMechanism::Login:
      note_secret(base64_encode(secret));
      break;
    case SaslMechanism::XOAuth2:
      note_secret(xoauth2_response(user, secret));
      break;
  }
}

}  // namespace bridge
