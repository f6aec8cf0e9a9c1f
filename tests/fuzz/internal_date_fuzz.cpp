// libFuzzer target for INTERNALDATE as the server sends it (built with
// -DBRIDGE_FUZZ=ON): the date text alone, and inside a FETCH response through
// the response reader. Checks, beyond not crashing: a date that parses, written
// back in UTC, parses to the same instant; its wall-clock time is the one the
// text states (so no day beyond its month, hour beyond 23 and so on is taken
// and carried over); the reader hands the item on as the parser gets it.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fmt/format.h"
#include "imap/response_data.h"
#include "imap/response_reader.h"
#include "mailbox/summary.h"

using namespace bridge;

namespace {

struct Civil {
  int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to the proleptic Gregorian date.
Civil civil_from_days(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct WallClock {
  Civil date;
  int64_t hour, minute, second;
};

WallClock wall_clock(int64_t t) {
  int64_t days = floor_div(t, 86400), rest = t - days * 86400;
  return {civil_from_days(days), rest / 3600, rest / 60 % 60, rest % 60};
}

void check(std::string_view text) {
  auto t = parse_internal_date(text);
  if (!t) return;
  WallClock utc = wall_clock(*t);
  if (utc.date.year >= 0 && utc.date.year <= 999999) {
    std::string back = fmt::format("{:02}-{}-{:04} {:02}:{:02}:{:02} +0000", utc.date.day, kMonths[utc.date.month - 1],
                                   utc.date.year, utc.hour, utc.minute, utc.second);
    if (parse_internal_date(back) != t) std::abort();
  }
  // The stated fields, read independently of the parser (which also takes long
  // month names and a colon in the zone; those are left to the round trip).
  std::string s(text.substr(0, 80));
  unsigned day, hour, minute, second, zh, zm;
  char month[4] = {}, sign = 0, tail = 0;
  int64_t year;
  if (std::sscanf(s.c_str(), " \"%2u-%3[A-Za-z]-%" SCNd64 " %2u:%2u:%2u %c%2u%2u%c", &day, month, &year, &hour,
                  &minute, &second, &sign, &zh, &zm, &tail) < 9 &&
      std::sscanf(s.c_str(), " %2u-%3[A-Za-z]-%" SCNd64 " %2u:%2u:%2u %c%2u%2u%c", &day, month, &year, &hour,
                  &minute, &second, &sign, &zh, &zm, &tail) < 9)
    return;
  int64_t offset = (sign == '-' ? -1 : 1) * static_cast<int64_t>(zh * 3600 + zm * 60);
  WallClock local = wall_clock(*t + offset);
  unsigned m = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (strncasecmp(month, kMonths[i], 3) == 0) m = i + 1;
  if (m == 0) return;  // a long month name: the round trip covers it
  if (local.date.year != year || local.date.month != m || local.date.day != day || local.hour != hour ||
      local.minute != minute || local.second != (second == 60 ? 59 : second))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);

  // The same text as the INTERNALDATE of a FETCH response, when it can be a quoted string.
  if (text.find_first_of("\"\\\r\n") != std::string_view::npos) return 0;
  std::string response = fmt::format("* 1 FETCH (UID 7 INTERNALDATE \"{}\")\r\n", text);
  ResponseReader reader;
  size_t at = 0;
  ByteSource source = [&](char* buf, size_t want) -> ImapResult<size_t> {
    size_t n = std::min(want, response.size() - at);
    std::memcpy(buf, response.data() + at, n);
    at += n;
    return n;
  };
  auto r = reader.next(source);
  if (!r) std::abort();
  auto fetched = read_fetch_response(*r);
  if (fetched && *fetched) {
    const auto& date = (*fetched)->internal_date;
    if (!date || parse_internal_date(*date) != parse_internal_date(text)) std::abort();
  }
  return 0;
}
