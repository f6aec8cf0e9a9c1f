/*
 * Builds the uid lists and address criteria that go into IMAP command lines; an address is checked
 * before it is quoted, so the quoting needs no escapes.
 */
#include "mailbox/search_text.h"

#include "core/text_view.h"

namespace bridge {

std::string uid_list_text(const std::vector<uint32_t>& uids) {
  std::string out;
  for (uint32_t uid : uids) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(uid);
  }
  return out;
}

std::optional<std::string> address_search_criteria(std::string_view address, bool from_mode) {
  std::string_view a = trim_view(address);
  if (a.find('@') == std::string_view::npos) return std::nullopt;
  for (char c : a) {
    auto code = static_cast<unsigned char>(c);
    // The range also shuts out control characters, DEL and the bytes of non-ASCII UTF-8 text.
    if (code < 33 || code > 126 || c == '"' || c == '\\') return std::nullopt;
  }
  std::string quoted;
  quoted.append("\"").append(a).append("\"");
  std::string criteria;
  if (from_mode) return criteria.append("FROM ").append(quoted);
  return criteria.append("OR TO ").append(quoted).append(" CC ").append(quoted);
}

}  // namespace bridge
