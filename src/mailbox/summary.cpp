/*
 * Turns one FETCH response into a summary, and summaries into the JSON of a listing.
 * summary_from_fetch reads flags and INTERNALDATE before the header block, so these survive a
 * header that cannot be parsed. Later steps work on the display texts stored in the summary:
 * has_seen_flag reads what flag_text wrote, and summary_has_address takes the address back out of
 * the text made by summary_mailbox_text. A change to either text form therefore has to be matched
 * in its reader.
 */
#include "mailbox/summary.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "core/text_view.h"

namespace bridge {
namespace {

// Days from 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day last, so the day-of-year formula needs no leap test; an era is 400 years, or 146097
// days. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
// 146097 + 135080 - 719468 is 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m from 1 to 12, as Scanner::month returns it, since m - 1 indexes the table.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A small cursor over the INTERNALDATE text.
struct Scanner {
  std::string_view s;
  size_t pos = 0;

  // Moves the cursor only on a match, so a caller can try one character after another at the same
  // place, as for the zone's sign.
  bool literal(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  void spaces() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  // Stops at max_digits even when more digits follow, which is how "0200" splits into 02 and 00.
  // Too few digits give none, but those read stay consumed.
  std::optional<int64_t> number(size_t min_digits, size_t max_digits) {
    size_t start = pos;
    int64_t v = 0;
    while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9')
      v = v * 10 + (s[pos++] - '0');
    if (pos - start < min_digits) return std::nullopt;
    return v;
  }
  // Takes the whole run of letters before comparing, so "Jun" and "JUNE" give 6 while "Ju" and
  // "Junes" give none.
  std::optional<unsigned> month() {
    static constexpr std::array<std::string_view, 12> kLong = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    size_t start = pos;
    while (pos < s.size() && ((s[pos] >= 'a' && s[pos] <= 'z') || (s[pos] >= 'A' && s[pos] <= 'Z')))
      ++pos;
    std::string word = ascii_lower(s.substr(start, pos - start));
    for (unsigned i = 0; i < 12; ++i)
      if (word == kLong[i] || word == kLong[i].substr(0, 3)) return i + 1;
    return std::nullopt;
  }
};

// Searching from the right keeps brackets inside a display name from being taken for the address.
// Without a bracket pair the whole trimmed text counts, which fits a mailbox shown by its address
// alone.
std::string_view mailbox_address_part(std::string_view text) {
  text = trim_view(text);
  size_t lt = text.rfind('<');
  size_t gt = text.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt)
    return trim_view(text.substr(lt + 1, gt - lt - 1));
  return text;
}

bool text_has_address(std::string_view text, const std::vector<std::string>& addresses) {
  std::string candidate = ascii_lower(mailbox_address_part(text));
  return std::find(addresses.begin(), addresses.end(), candidate) != addresses.end();
}

}  // namespace

// Reads the fields from left to right and gives up at the first that does not fit. "07-Jun-2025
// 10:00:00 +0200" is day 20246, so local time is 20246 * 86400 + 36000 = 1749290400, and taking
// off 7200 for the zone gives 1749283200.
std::optional<int64_t> parse_internal_date(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  Scanner in{text};
  in.spaces();
  auto day = in.number(1, 2);
  if (!day || !in.literal('-')) return std::nullopt;
  auto month = in.month();
  if (!month || !in.literal('-')) return std::nullopt;
  auto year = in.number(4, 6);
  if (!year || !in.literal(' ')) return std::nullopt;
  in.spaces();
  auto hour = in.number(1, 2);
  if (!hour || !in.literal(':')) return std::nullopt;
  auto minute = in.number(2, 2);
  if (!minute || !in.literal(':')) return std::nullopt;
  auto second = in.number(2, 2);
  if (!second || !in.literal(' ')) return std::nullopt;
  in.spaces();
  int sign = in.literal('+') ? 1 : in.literal('-') ? -1 : 0;
  if (sign == 0) return std::nullopt;
  auto zone_hours = in.number(2, 2);
  // The result is ignored because the colon is optional: "+02:00" and "+0200" both pass.
  in.literal(':');
  auto zone_minutes = in.number(2, 2);
  if (!zone_hours || !zone_minutes || in.pos != text.size()) return std::nullopt;
  if (*day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 60 || *zone_hours > 23 || *zone_minutes > 59)
    return std::nullopt;
  // A leap second, 60, counts as 59 so that it does not run into the next minute.
  int64_t local = days_from_civil(*year, *month, static_cast<unsigned>(*day)) * 86400 +
                  *hour * 3600 + *minute * 60 + std::min<int64_t>(*second, 59);
  // Local time east of UTC is ahead of it, so a positive zone is subtracted.
  return local - sign * (*zone_hours * 3600 + *zone_minutes * 60);
}

std::string flag_text(std::string_view imap_flag) {
  static constexpr std::array<std::string_view, 6> kSystem = {"Seen",  "Answered", "Flagged",
                                                              "Deleted", "Draft", "Recent"};
  if (imap_flag == "\\*") return "MayCreate";
  if (imap_flag.size() > 1 && imap_flag[0] == '\\') {
    for (auto name : kSystem)
      if (ascii_iequals(imap_flag.substr(1), name)) return std::string(name);
  }
  // A backslash flag outside the list lands here too: \Foo becomes Custom("\\Foo").
  std::string out = "Custom(\"";
  for (char c : imap_flag) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out += "\")";
  return out;
}

std::string summary_mailbox_text(const MailAddress& address) {
  std::optional<std::string> name, addr;
  if (address.name) name = std::string(trim_view(*address.name));
  if (address.address) addr = std::string(trim_view(*address.address));
  // A name that is empty after trimming counts as missing, so no stray space precedes the address.
  if (name && !name->empty()) return addr ? *name + " <" + *addr + ">" : *name;
  return addr ? *addr : std::string();
}

std::string normalize_message_id(std::string_view id) {
  auto bracket_or_quote = [](char c) { return c == '<' || c == '>' || c == '"'; };
  std::string_view rest = id;
  // Removing a bracket can uncover white space and the reverse, so passes repeat until one
  // shortens nothing. From < "Ab" > the first pass takes the angle brackets, the second the spaces
  // and quotes, and the third stops the loop.
  while (true) {
    size_t before = rest.size();
    rest = trim_view(rest);
    while (!rest.empty() && bracket_or_quote(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && bracket_or_quote(rest.back())) rest.remove_suffix(1);
    if (rest.size() == before) break;
  }
  return ascii_lower(rest);
}

void summary_order(std::vector<MessageSummary>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const MessageSummary& a, const MessageSummary& b) {
                     if (a.date && b.date) return *a.date > *b.date;
                     // Two undated summaries compare as equal, so the stable sort leaves them in
                     // their given order.
                     return a.date.has_value() && !b.date.has_value();
                   });
}

// A keyword "seen" sent without a backslash is stored as Custom("seen") and so does not count as
// the system flag.
bool has_seen_flag(const std::vector<std::string>& flags) {
  for (const auto& f : flags) {
    std::string_view v = f;
    while (!v.empty() && v.front() == '\\') v.remove_prefix(1);
    if (ascii_iequals(v, "seen")) return true;
  }
  return false;
}

bool summary_has_address(const MessageSummary& summary, const std::vector<std::string>& addresses,
                         bool from_mode) {
  if (from_mode) return summary.from && text_has_address(*summary.from, addresses);
  for (const auto& t : summary.to)
    if (text_has_address(t, addresses)) return true;
  for (const auto& t : summary.cc)
    if (text_has_address(t, addresses)) return true;
  return false;
}

MessageSummary summary_from_fetch(const SummaryFetch& fetch) {
  MessageSummary s;
  // IMAP uids start at 1, so 0 can stand for a missing one.
  s.uid = fetch.uid.value_or(0);
  for (const auto& f : fetch.flags) s.flags.push_back(flag_text(f));
  std::optional<int64_t> internal_date;
  if (fetch.internal_date) internal_date = parse_internal_date(*fetch.internal_date);

  auto header = HeaderBlock::parse(fetch.header);
  if (!header) {
    s.date = internal_date;
    return s;
  }
  s.subject = header->subject();
  if (auto from = header->addresses("From")) {
    auto boxes = from->mailboxes();
    // A From header may list several mailboxes; the first one becomes the sender.
    if (!boxes.empty()) s.from = summary_mailbox_text(boxes.front());
  }
  for (auto [name, list] : {std::pair{"To", &s.to}, std::pair{"Cc", &s.cc}}) {
    if (auto parsed = header->addresses(name))
      for (const auto& m : parsed->mailboxes()) list->push_back(summary_mailbox_text(m));
  }
  // The sender's Date header comes before the server's INTERNALDATE, which fills in when the
  // header gives no date.
  if (auto d = header->date()) s.date = d->unix_seconds;
  else s.date = internal_date;
  auto ids = header->message_ids("Message-ID");
  // Of several ids the last one is used.
  if (!ids.empty()) s.message_id = normalize_message_id(ids.back());
  return s;
}

// Absent values are written as null, so the object has the same members for every message.
json summary_json(const MessageSummary& s) {
  json o = json::object();
  o["cc"] = s.cc;
  o["date"] = s.date ? json(*s.date) : json(nullptr);
  o["from"] = s.from ? json(*s.from) : json(nullptr);
  o["hasAttachments"] = s.has_attachments;
  o["messageId"] = s.message_id;
  o["snippet"] = s.snippet ? json(*s.snippet) : json(nullptr);
  o["subject"] = s.subject ? json(*s.subject) : json(nullptr);
  o["to"] = s.to;
  o["uid"] = s.uid;
  // Without a FLAGS item the list is empty, and the message shows as unread.
  o["unread"] = !has_seen_flag(s.flags);
  return o;
}

json message_listing_json(std::string_view account, std::string_view folder,
                          const std::vector<MessageSummary>& summaries) {
  json messages = json::array();
  for (const auto& s : summaries) messages.push_back(summary_json(s));
  json o = json::object();
  o["account"] = account;
  // Counts the summaries listed here, not the messages in the folder.
  o["count"] = summaries.size();
  o["folder"] = folder;
  o["messages"] = std::move(messages);
  return o;
}

}  // namespace bridge
