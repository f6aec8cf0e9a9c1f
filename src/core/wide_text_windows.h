// UTF-8 and the wide (UTF-16) text of the Windows API, for the Windows platform files.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace bridge {

inline std::wstring to_wide(std::string_view utf8) {
  std::u16string units = utf16_from_utf8(utf8);
  return std::wstring(units.begin(), units.end());
}

// An unpaired surrogate comes out as WTF-8 bytes, which is_valid_utf8 rejects.
inline std::string from_wide(std::wstring_view wide) {
  return utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
}

}  // namespace bridge
