// The token endpoint's JSON reply and the detail shown when it reports an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace bridge {

// Every member optional; JSON null counts as absent. Unknown members are ignored.
struct TokenAnswer {
  std::optional<std::string> access_token;
  std::optional<uint64_t> expires_in;
  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// Strict decoding: a known member given twice or of the wrong JSON type, a body
// that is not one JSON object, or trailing data fails with a short reason.
Result<TokenAnswer> decode_token_answer(std::string_view body);

// The AADSTS code leading the description when there is one, else the error text.
std::string oauth_error_detail(std::string_view error,
                               const std::optional<std::string>& description);

}  // namespace bridge
