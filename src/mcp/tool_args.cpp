/*
 * Turns the loosely typed members of a tool call's arguments into C++ values. Lookups go through
 * member, so a missing name and arguments that are not an object look alike to the readers. Whole
 * numbers take one of two routes, json_uid for JSON numbers and parse_uid_text for text, and both
 * stop at 4294967295. The uid list readers are stricter than the rest: where arg_number reports an
 * unusable value as absent, they fail and quote it. arg_uids drives the two next_uid cursors until
 * they yield an empty optional.
 */
#include "mcp/tool_args.h"

#include <limits>

#include "core/text.h"
#include "fmt/format.h"

namespace bridge {
namespace {

// The pointer points into args and is good only while args lives unchanged. A member that is
// present but null gives a pointer to a JSON null, not nullptr.
const json* member(const json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(name));
  return it == args.end() ? nullptr : &*it;
}

const std::string* string_member(const json& args, std::string_view name) {
  const json* m = member(args, name);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// A JSON number that is a whole number 0..4294967295 written without fraction
// or exponent (the reader keeps those as floats).
std::optional<uint32_t> json_uid(const json& value) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // is_number_integer is also true for unsigned values, so this test has to come first; a huge
  // unsigned value would otherwise be read as int64_t.
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n <= kMax) return static_cast<uint32_t>(n);
  } else if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= kMax) return static_cast<uint32_t>(n);
  }
  return std::nullopt;
}

std::string not_a_uid(std::string_view shown) {
  return fmt::format("uids: {} is not a uid", shown);
}

}  // namespace

std::optional<std::string> arg_str(const json& args, std::string_view name) {
  const std::string* s = string_member(args, name);
  if (!s) return std::nullopt;
  std::string trimmed = trim(*s);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<std::string> arg_required_str(const json& args, std::string_view name) {
  auto value = arg_str(args, name);
  if (!value) return fail(fmt::format("{} is required", name));
  return std::move(*value);
}

std::optional<std::string> arg_raw_str(const json& args, std::string_view name) {
  const std::string* s = string_member(args, name);
  if (!s) return std::nullopt;
  return *s;
}

std::optional<uint32_t> arg_number(const json& args, std::string_view name) {
  const json* m = member(args, name);
  if (!m) return std::nullopt;
  if (m->is_string()) return parse_uid_text(m->get_ref<const std::string&>());
  return json_uid(*m);
}

// Text "1" is true, but the JSON number 1 is neither boolean nor string and counts as absent, so
// the caller's default applies.
std::optional<bool> arg_bool(const json& args, std::string_view name) {
  const json* m = member(args, name);
  if (!m) return std::nullopt;
  if (m->is_boolean()) return m->get<bool>();
  if (!m->is_string()) return std::nullopt;
  std::string word = to_lower(trim(m->get_ref<const std::string&>()));
  if (word == "true" || word == "yes" || word == "1") return true;
  if (word == "false" || word == "no" || word == "0") return false;
  return std::nullopt;
}

std::vector<std::string> arg_list(const json& args, std::string_view name) {
  std::vector<std::string> out;
  const json* m = member(args, name);
  if (!m) return out;
  // Commas split the text form alone: "a,,b" gives a and b, while the array ["a,b"] gives the
  // single entry "a,b".
  auto keep = [&out](std::string_view piece) {
    std::string t = trim(piece);
    if (!t.empty()) out.push_back(std::move(t));
  };
  if (m->is_array()) {
    for (const auto& element : *m)
      if (element.is_string()) keep(element.get_ref<const std::string&>());
  } else if (m->is_string()) {
    std::string_view text = m->get_ref<const std::string&>();
    size_t start = 0;
    for (;;) {
      size_t comma = text.find(',', start);
      keep(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

std::optional<uint32_t> parse_uid_text(std::string_view text) {
  std::string t = trim(text);
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot wrap, however long the text is.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

Result<std::optional<uint32_t>> next_uid_in_text(std::string_view text, size_t& pos) {
  // An offset of size + 1 marks the end. For "7," the first call returns 7 and leaves pos at 2,
  // equal to the size; the next reads an empty piece there, sets pos to 3 and ends.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    size_t end = comma == std::string_view::npos ? text.size() : comma;
    std::string_view piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (trim(piece).empty()) continue;
    auto uid = parse_uid_text(piece);
    if (!uid) return fail(not_a_uid(piece));
    return uid;
  }
  return std::optional<uint32_t>{};
}

Result<std::optional<uint32_t>> next_uid_in_list(const json& list, size_t& index) {
  if (!list.is_array() || index >= list.size()) return std::optional<uint32_t>{};
  const json& element = list[index++];
  if (element.is_number()) {
    auto uid = json_uid(element);
    if (!uid) return fail(not_a_uid(dump_compact(element)));
    return uid;
  }
  if (element.is_string()) {
    // An element is one uid and is not split: "1,2" fails here, and so does "", although a blank
    // piece of a comma-separated text is skipped.
    const auto& text = element.get_ref<const std::string&>();
    auto uid = parse_uid_text(text);
    if (!uid) return fail(not_a_uid(text));
    return uid;
  }
  return fail(not_a_uid(dump_compact(element)));
}

Result<std::vector<uint32_t>> arg_uids(const json& args) {
  const json* m = member(args, "uids");
  // With these kinds turned away, and numbers and texts handled below, the last branch is left
  // with arrays. One bad entry fails the whole call, so no partial list gets out.
  if (!m || m->is_null() || m->is_boolean() || m->is_object()) return fail("uids is required");
  std::vector<uint32_t> uids;
  if (m->is_number()) {
    auto uid = json_uid(*m);
    if (!uid) return fail(not_a_uid(dump_compact(*m)));
    uids.push_back(*uid);
  } else if (m->is_string()) {
    size_t pos = 0;
    for (;;) {
      TRY(auto uid, next_uid_in_text(m->get_ref<const std::string&>(), pos));
      if (!uid) break;
      uids.push_back(*uid);
    }
  } else {
    size_t index = 0;
    for (;;) {
      TRY(auto uid, next_uid_in_list(*m, index));
      if (!uid) break;
      uids.push_back(*uid);
    }
  }
  return uids;
}

std::string default_folder(const std::optional<std::string>& folder) {
  return folder.value_or("INBOX");
}

bool folder_equals_ignore_case(const std::optional<std::string>& path, std::string_view name) {
  return path && ascii_iequals(*path, name);
}

}  // namespace bridge
