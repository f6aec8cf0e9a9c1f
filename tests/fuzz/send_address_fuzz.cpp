// libFuzzer target for the outgoing address lists (built with -DBRIDGE_FUZZ=ON):
// the recipient items split at commas, each piece read as one mailbox, and the
// message built with them as To, Cc and Bcc. Items are separated by the byte
// 0xFF (never part of UTF-8). Checks, beyond not crashing: split pieces are
// trimmed, non-empty and comma-free; a parsed address holds an at sign and no
// control character; and a built message's header block is CRLF lines that are
// each a continuation or one of the fields the builder writes, so no recipient
// text can add a header field (a Bcc, say) or a line of its own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "send/mailbox_parser.h"
#include "send/outgoing_message.h"
#include "send/send_request.h"

using namespace bridge;

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

void check_header_block(std::string_view bytes) {
  static const char* const kFields[] = {"From",         "To",           "Cc",
                                        "Reply-To",     "Subject",      "Date",
                                        "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) std::abort();
  std::string_view block = bytes.substr(0, end + 2);
  while (!block.empty()) {
    size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol + 2);
    if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();
    if (line.empty()) std::abort();
    if (line[0] == ' ' || line[0] == '\t') continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) std::abort();
    std::string_view name = line.substr(0, colon);
    bool known = false;
    for (const char* f : kFields) known = known || ascii_iequals(name, f);
    if (!known) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> items;
  for (size_t start = 0;;) {
    size_t sep = input.find('\xff', start);
    items.emplace_back(input.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }

  std::vector<std::string> pieces = split_recipients(items);
  for (const auto& p : pieces)
    if (p.empty() || p.find(',') != std::string::npos || trim(p) != p) std::abort();

  std::vector<std::string> good;
  for (const auto& text : items) {
    auto parsed = parse_mailbox(text);
    if (!parsed) continue;
    const std::string& a = parsed->address;
    if (a.find('@') == std::string::npos) std::abort();
    for (unsigned char c : a)
      if (is_control(c)) std::abort();
    if (parsed->name && parsed->name->empty()) std::abort();
    good.push_back(text);
  }
  if (good.empty()) return 0;

  // Each parsed mailbox as a recipient of every kind, and the first as Reply-To.
  OutgoingMessage m;
  m.from = "Ann <ann@example.org>";
  m.to = good;
  m.cc = good;
  m.bcc = good;
  m.reply_to = good.front();
  m.subject = "Hello";
  m.text = "Hi";
  auto built = build_outgoing_message(m, 1750000000);
  if (!built) std::abort();
  check_header_block(built->bytes);
  if (built->envelope.recipients.size() != 3 * good.size()) std::abort();
  return 0;
}
