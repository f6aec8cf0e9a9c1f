#include "mime/header_fields.h"

#include "core/text.h"

namespace bridge {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_control(unsigned char c) { return c < 32 || c == 127; }

// The parser reads its input 4 KiB at a time and cannot read a field whose name
// and colon do not fit; well within that, and within the line length of RFC 5322.
constexpr size_t kMaxNameSpan = 998;

// The length of the field name at the start of a line ending at its colon, or
// none: the name is at least one byte, neither blank nor control, then blanks.
std::optional<size_t> field_name_length(std::string_view line) {
  line = line.substr(0, kMaxNameSpan);
  size_t i = 0;
  while (i < line.size() && !is_blank(line[i]) && line[i] != ':' &&
         !is_control(static_cast<unsigned char>(line[i])))
    ++i;
  size_t name = i;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (name == 0 || i == line.size() || line[i] != ':') return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::vector<HeaderField>> split_plain_header_block(std::string_view block) {
  if (block.empty()) return std::nullopt;  // the parser reads no message from nothing
  std::vector<HeaderField> fields;
  bool keep = false;  // whether the field being read is kept (not Content-*)
  size_t start = 0;   // where its value begins
  size_t pos = 0;
  while (pos < block.size()) {
    size_t lf = block.find('\n', pos);
    if (lf == std::string_view::npos) return std::nullopt;
    std::string_view line = block.substr(pos, lf + 1 - pos);  // with its line end
    std::string_view text = line.substr(0, line.size() - (lf > pos && block[lf - 1] == '\r' ? 2 : 1));
    if (text.empty()) return fields;
    if (text.find('\r') != std::string_view::npos || text.find('\0') != std::string_view::npos)
      return std::nullopt;
    if (is_blank(text.front())) {
      if (pos == 0) return std::nullopt;
      // A continuation follows its field's last line in the block: the value grows over it.
      if (keep) fields.back().raw_value = std::string_view(fields.back().raw_value.data(), lf + 1 - start);
    } else {
      auto name = field_name_length(text);
      if (!name || (pos == 0 && (text.rfind("From ", 0) == 0 || text.rfind(">From ", 0) == 0)))
        return std::nullopt;
      std::string_view field_name = text.substr(0, *name);
      keep = !(field_name.size() >= 8 && ascii_iequals(field_name.substr(0, 8), "Content-"));
      if (keep) {
        start = pos + line.find(':') + 1;
        fields.push_back({field_name, block.substr(start, lf + 1 - start)});
      }
    }
    pos = lf + 1;
  }
  return fields;
}

}  // namespace bridge
