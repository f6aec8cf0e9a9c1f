/*
 * Computes the unread counts without any I/O of its own. The uids found are cut to the newest and
 * grouped into set texts for fetching; the fetched header bytes become address lists, which are
 * lined up with the kept uids and then tallied. Addresses are compared byte for byte, so the
 * lookup addresses must be trimmed and lower-cased as the lists are.
 */
#include "mailbox/unread_tally.h"

#include <algorithm>
#include <functional>

#include "core/text.h"
#include "core/text_view.h"
#include "mime/mime_message.h"

namespace bridge {

std::vector<uint32_t> newest_unseen_uids(std::vector<uint32_t> found) {
  // Sorting before the cut makes it drop the smallest uids, those that entered the folder first.
  std::sort(found.begin(), found.end(), std::greater<>());
  if (found.size() > kMaxCountedUnseen) found.resize(kMaxCountedUnseen);
  return found;
}

std::string compact_uid_set(std::vector<uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (size_t i = 0; i < uids.size();) {
    // For 3, 4, 5, 9 the index j runs from 0 to 2 and "3:5" is written; i then moves to 3 and ",9"
    // follows.
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out.push_back(',');
    out += std::to_string(uids[i]);
    if (j > i) out.append(":").append(std::to_string(uids[j]));
    i = j + 1;
  }
  return out;
}

std::vector<std::string> unseen_uid_batches(const std::vector<uint32_t>& kept) {
  std::vector<std::string> out;
  for (size_t start = 0; start < kept.size(); start += kRecipientBatchSize) {
    // The last batch may be short: 1200 uids give batches of 500, 500 and 200, and no uids give no
    // batch.
    size_t end = std::min(kept.size(), start + kRecipientBatchSize);
    out.push_back(compact_uid_set({kept.begin() + static_cast<std::ptrdiff_t>(start),
                                   kept.begin() + static_cast<std::ptrdiff_t>(end)}));
  }
  return out;
}

std::vector<std::string> recipient_list(std::string_view header_fields) {
  std::vector<std::string> out;
  auto header = HeaderBlock::parse(header_fields);
  if (!header) return out;
  for (const char* name : {"To", "Cc"}) {
    auto list = header->addresses(name);
    if (!list) continue;
    for (const auto& m : list->mailboxes()) {
      if (!m.address) continue;
      std::string a = ascii_lower(trim_view(*m.address));
      if (!a.empty()) out.push_back(std::move(a));
    }
  }
  return out;
}

std::vector<std::vector<std::string>> recipient_lists_for_uids(
    const std::vector<uint32_t>& kept,
    const std::vector<std::pair<uint32_t, std::vector<std::string>>>& pairs) {
  std::vector<std::vector<std::string>> out;
  out.reserve(kept.size());
  for (uint32_t uid : kept) {
    // Searching from the back lets the latest answer for a uid win. A uid without an answer still
    // gets an empty list, so its message is counted in rest.
    auto it = std::find_if(pairs.rbegin(), pairs.rend(), [uid](const auto& p) { return p.first == uid; });
    out.push_back(it == pairs.rend() ? std::vector<std::string>{} : it->second);
  }
  return out;
}

UnreadTally tally_unread_by_address(const std::vector<std::vector<std::string>>& recipient_lists,
                                    const std::vector<std::string>& addresses) {
  UnreadTally tally;
  tally.counts.assign(addresses.size(), 0);
  for (const auto& list : recipient_lists) {
    bool matched = false;
    for (size_t i = 0; i < addresses.size(); ++i) {
      // There is no break after a match: a message sent to two of the addresses adds one to both,
      // so the counts can add up to more than the number of messages.
      if (std::find(list.begin(), list.end(), addresses[i]) != list.end()) {
        ++tally.counts[i];
        matched = true;
      }
    }
    if (!matched) ++tally.rest;
  }
  return tally;
}

json unread_by_address_json(std::string_view account, const std::vector<std::string>& given,
                            std::string_view folder, const UnreadTally& tally) {
  json addresses = json::array();
  for (size_t i = 0; i < given.size(); ++i) {
    json entry = json::object();
    entry["address"] = given[i];
    // Entries are paired by index, so the address is shown as given although the count was made
    // with its lower-cased form.
    entry["unread"] = i < tally.counts.size() ? tally.counts[i] : 0;
    addresses.push_back(std::move(entry));
  }
  json o = json::object();
  o["account"] = account;
  o["addresses"] = std::move(addresses);
  o["folder"] = folder;
  o["rest"] = tally.rest;
  return o;
}

}  // namespace bridge
