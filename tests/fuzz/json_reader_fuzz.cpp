// libFuzzer target for the MCP request reader (built with -DBRIDGE_FUZZ=ON).
// Checks, beyond not crashing: an error names a column inside the input, a
// value read from valid UTF-8 reads back (nearly) equal from its written form, and the
// reader agrees with nlohmann's strict parser about what is JSON.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "mcp/json_reader.h"

namespace {

// Equal, except that floats may differ in their last bits: the reader scales
// by one power of ten, which is not always correctly rounded.
bool nearly_equal(const bridge::json& a, const bridge::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    return x == y || std::abs(x - y) <= 1e-14 * std::max(std::abs(x), std::abs(y));
  }
  if (a.is_array() || a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (a.is_object() && i.key() != j.key()) return false;
      if (!nearly_equal(*i, *j)) return false;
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
    if (!again.ok() || !nearly_equal(*again, *r)) std::abort();
  } else if (!r.ok()) {
    const std::string& e = r.error();
    size_t at = e.rfind(" column ");
    if (at == std::string::npos || std::strtoull(e.c_str() + at + 8, nullptr, 10) > size)
      std::abort();
    // Nesting and the float range are limits nlohmann does not share.
    if (e.starts_with("recursion limit exceeded") || e.starts_with("number out of range"))
      return 0;
  }
  // nlohmann takes a NUL byte for the end of the input; we do not.
  if (utf8 && text.find('\0') == std::string_view::npos && r.ok() != bridge::json::accept(text))
    std::abort();
  return 0;
}
