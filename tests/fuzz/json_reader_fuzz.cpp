// libFuzzer target for the MCP request reader (built with -DBRIDGE_FUZZ=ON).
// Checks, beyond not crashing: an error names a column inside the input, a
// value read from valid UTF-8 reads back equal from its written form, and the
// reader agrees with nlohmann's strict parser about what is JSON and about the
// value of every number (both round correctly).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "mcp/json_reader.h"

namespace {

// Equal, numbers compared by value whatever their kind (nlohmann reads -0 and
// integers beyond 64 bits in its own kinds).
bool same_value(const bridge::json& a, const bridge::json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_array() || a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (a.is_object() && i.key() != j.key()) return false;
      if (!same_value(*i, *j)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool utf8 = bridge::is_valid_utf8(text);  // the server checks this before reading
  auto r = bridge::read_json(text);
  if (r.ok() && utf8) {
    auto again = bridge::read_json(bridge::dump_compact(*r));
    if (!again.ok() || !same_value(*again, *r)) std::abort();
  } else if (!r.ok()) {
    const std::string& e = r.error();
    size_t at = e.rfind(" column ");
    if (at == std::string::npos || std::strtoull(e.c_str() + at + 8, nullptr, 10) > size)
      std::abort();
    // Nesting and the float range are limits nlohmann does not share.
    if (e.starts_with("recursion limit exceeded") || e.starts_with("number out of range"))
      return 0;
  }
  // nlohmann takes a NUL byte for the end of the input and passes over a
  // leading byte order mark; we do neither.
  if (utf8 && text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF")) {
    if (r.ok() != bridge::json::accept(text)) std::abort();
    if (r.ok() && !same_value(*r, bridge::json::parse(text))) std::abort();
  }
  return 0;
}
