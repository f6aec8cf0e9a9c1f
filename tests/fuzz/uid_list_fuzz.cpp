// libFuzzer target for the uid lists of the command line and the tools (built
// with -DBRIDGE_FUZZ=ON): --uid values (separated in the input by 0xFF) and the
// tools' comma-separated text, then the check every move and mark takes them
// through. Checks, beyond not crashing: a single --uid value and the same text
// as the tools' `uids` give the same uids (the command line alone calls an
// empty list an error); a list written back in decimal reads the same; the
// checked list holds no zero and no repeat, keeps first occurrences in order,
// and is refused exactly when it would be empty or above the per-call limit.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "core/json.h"
#include "core/text.h"
#include "mailbox/move_messages.h"
#include "mcp/tool_args.h"

using namespace bridge;

namespace {

Result<std::vector<uint32_t>> cli_uids(std::vector<std::string> values) {
  CommandLine cl;
  cl.options["uid"] = std::move(values);
  return cl.option_uids();
}

void check_validated(const std::vector<uint32_t>& uids) {
  std::vector<uint32_t> expected;
  std::set<uint32_t> seen;
  for (uint32_t u : uids)
    if (u != 0 && seen.insert(u).second) expected.push_back(u);
  auto checked = validate_uids(uids);
  bool refused = expected.empty() || expected.size() > kMaxUidsPerCall;
  if (bool(checked) == refused) std::abort();
  if (checked && *checked != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  for (size_t start = 0;;) {
    size_t sep = input.find('\xff', start);
    values.emplace_back(input.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }

  auto all = cli_uids(values);
  if (all) {
    std::string written;
    for (uint32_t u : *all) written += (written.empty() ? "" : ",") + std::to_string(u);
    auto again = cli_uids({written});
    if (!again || *again != *all) std::abort();
    check_validated(*all);
  }

  // JSON texts are UTF-8, as the request reader guarantees.
  const std::string& first = values.front();
  if (!is_valid_utf8(first)) return 0;
  auto one = cli_uids({first});
  auto tool = arg_uids(json{{"uids", first}});
  if (one) {
    if (!tool || *tool != *one) std::abort();
  } else if (tool && !tool->empty()) {
    std::abort();
  }
  if (tool) check_validated(*tool);
  return 0;
}
