// libFuzzer target for the token endpoint's answer (built with -DBRIDGE_FUZZ=ON):
// the strict decoding of its JSON body and the error detail shown from it.
// Checks, beyond not crashing: a decoded answer holds exactly the members the
// JSON parser reads from the body; a refusal is one of the decoder's own short
// reasons, naming at most one of our member names, so no byte of the body (a
// token, say) reaches an error; the detail is the error or an AADSTS code.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "secrets/token_answer.h"

using namespace bridge;

namespace {

const char* const kMembers[] = {"access_token", "expires_in", "id_token", "refresh_token",
                                "scope",        "error",      "error_description"};

bool only_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool consume(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// "`name`" for one of our members, and nothing after it.
bool member_quote(std::string_view s) {
  for (const char* m : kMembers)
    if (s == "`" + std::string(m) + "`") return true;
  return false;
}

bool is_json_type_name(std::string_view& s) {
  for (const char* t : {"null", "boolean", "string", "number", "object", "array"})
    if (consume(s, t)) return true;
  return false;
}

bool known_reason(std::string_view r) {
  if (r == "invalid JSON") return true;
  if (consume(r, "invalid JSON at byte ")) return only_digits(r);
  if (consume(r, "duplicate field ")) return member_quote(r);
  if (consume(r, "invalid type: ") && is_json_type_name(r)) {
    if (r == ", expected struct TokenAnswer") return true;
    return (consume(r, ", expected a string for ") || consume(r, ", expected u64 for ")) && member_quote(r);
  }
  return false;
}

void same_text(const std::optional<std::string>& got, const json& object, const char* name) {
  auto it = object.find(name);
  bool present = it != object.end() && !it->is_null();
  if (present != got.has_value()) std::abort();
  if (present && it->get<std::string>() != *got) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto answer = decode_token_answer(body);
  if (!answer) {
    if (!known_reason(answer.error())) std::abort();
  } else {
    json parsed = json::parse(body.begin(), body.end(), nullptr, false);
    if (!parsed.is_object()) std::abort();
    same_text(answer->access_token, parsed, "access_token");
    same_text(answer->id_token, parsed, "id_token");
    same_text(answer->refresh_token, parsed, "refresh_token");
    same_text(answer->scope, parsed, "scope");
    same_text(answer->error, parsed, "error");
    same_text(answer->error_description, parsed, "error_description");
    auto it = parsed.find("expires_in");
    bool present = it != parsed.end() && !it->is_null();
    if (present != answer->expires_in.has_value()) std::abort();
    if (present && it->is_number_unsigned() && it->get<uint64_t>() != *answer->expires_in) std::abort();

    if (answer->error) {
      std::string detail = oauth_error_detail(*answer->error, answer->error_description);
      bool code = detail.size() >= 7 && detail.compare(0, 6, "AADSTS") == 0 && only_digits(detail.substr(6)) &&
                  answer->error_description && answer->error_description->compare(0, detail.size(), detail) == 0;
      if (detail != *answer->error && !code) std::abort();
    }
  }
  return 0;
}
