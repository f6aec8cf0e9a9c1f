// libFuzzer target for the read path of a fetched message (built with
// -DBRIDGE_FUZZ=ON): the whole message as `read` shows it, the header block as
// a listing summarises it and the To/Cc fields as the unread count reads them.
// Checks, beyond not crashing: every result is JSON that writes, its texts are
// valid UTF-8, the text stays within its character limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "core/text.h"
#include "mailbox/message_text.h"
#include "mailbox/summary.h"
#include "mailbox/unread_tally.h"

using namespace bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint64_t max_chars = data[0] < 200 ? data[0] : 20000;
  std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto read = read_message_json(raw, "ann@example.org", "INBOX", 7, max_chars);
  if (read) {
    (void)dump_compact(*read);
    const std::string& text = (*read)["text"].get_ref<const std::string&>();
    if (!is_valid_utf8(text) || char_count(text) > max_chars) std::abort();
  }

  SummaryFetch fetch;
  fetch.uid = 7;
  fetch.flags = {"\\Seen", "$Label"};
  fetch.internal_date = "07-Jun-2025 10:00:00 +0200";
  fetch.header = std::string(raw);
  MessageSummary summary = summary_from_fetch(fetch);
  json listed = summary_json(summary);
  (void)dump_compact(listed);
  if (summary.subject && !is_valid_utf8(*summary.subject)) std::abort();

  for (const auto& address : recipient_list(raw))
    if (!is_valid_utf8(address)) std::abort();
  return 0;
}
