#include "secrets/token_answer.h"

#include <set>

#include "core/json.h"
#include "fmt/format.h"

namespace bridge {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

const std::set<std::string, std::less<>> kMembers = {
    "access_token", "expires_in", "id_token", "refresh_token",
    "scope",        "error",      "error_description"};

// nlohmann keeps the last of duplicate members; the reply must be refused instead.
// The callback sees every key with its nesting depth, so duplicates of our own
// members at the top level are caught before the object is built.
struct DuplicateWatch {
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> duplicate;

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& name = parsed.get_ref<const std::string&>();
      if (kMembers.count(name) && !seen.insert(name).second && !duplicate) duplicate = name;
    }
    return true;
  }
};

Result<std::optional<std::string>> text_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail(fmt::format("invalid type: {}, expected a string for `{}`", it->type_name(), name));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<uint64_t>> seconds_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<uint64_t>();
  if (it->is_number_unsigned()) return std::optional<uint64_t>(it->get<uint64_t>());
  // "-0" parses as a signed zero; any other signed value is out of range.
  if (it->is_number_integer() && it->get<int64_t>() == 0) return std::optional<uint64_t>(0);
  return fail(fmt::format("invalid type: {}, expected u64 for `{}`", it->type_name(), name));
}

}  // namespace

Result<TokenAnswer> decode_token_answer(std::string_view body) {
  // nlohmann skips a byte-order mark; a JSON reply has none.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return fail("invalid JSON at byte 1");
  DuplicateWatch watch;
  json parsed;
  try {
    parsed = json::parse(body.begin(), body.end(),
                         [&watch](int depth, json::parse_event_t event, json& value) {
                           return watch(depth, event, value);
                         });
  } catch (const json::parse_error& e) {
    // The library's own text quotes the bytes it last read, which may be part of a token.
    return fail(fmt::format("invalid JSON at byte {}", e.byte));
  } catch (const json::exception&) {
    return fail("invalid JSON");
  }
  if (watch.duplicate) return fail(fmt::format("duplicate field `{}`", *watch.duplicate));
  if (!parsed.is_object())
    return fail(fmt::format("invalid type: {}, expected struct TokenAnswer", parsed.type_name()));
  TokenAnswer answer;
  TRY(answer.access_token, text_member(parsed, "access_token"));
  TRY(answer.expires_in, seconds_member(parsed, "expires_in"));
  TRY(answer.id_token, text_member(parsed, "id_token"));
  TRY(answer.refresh_token, text_member(parsed, "refresh_token"));
  TRY(answer.scope, text_member(parsed, "scope"));
  TRY(answer.error, text_member(parsed, "error"));
  TRY(answer.error_description, text_member(parsed, "error_description"));
  return answer;
}

std::string oauth_error_detail(std::string_view error,
                               const std::optional<std::string>& description) {
  if (description) {
    size_t run = 0;
    while (run < description->size() && is_ascii_alnum((*description)[run])) ++run;
    std::string_view code(description->data(), run);
    if (run >= 7 && code.substr(0, 6) == "AADSTS") {
      bool digits = true;
      for (char c : code.substr(6)) digits = digits && is_ascii_digit(c);
      if (digits) return std::string(code);
    }
  }
  return std::string(error);
}

}  // namespace bridge
