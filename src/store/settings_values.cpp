/*
 * Reads and writes the JSON values that the client keeps in its settings table. Reading goes
 * through read_json, which turns a failure into absence, and the readers then drop the elements
 * they can't use. Writing upserts compact JSON. An edit of address_views works on the raw JSON
 * object and not on the parsed AddressViews, so members and elements unknown to this code survive
 * it. Callers of write_setting supply the journalled change themselves, while save_address_views
 * opens its own.
 */
#include "store/settings_values.h"

#include <cmath>
#include <limits>
#include <optional>

#include "core/text.h"

namespace bridge {
namespace {

constexpr const char* kValueByKeySql = "SELECT value FROM settings WHERE key = ?1";
constexpr const char* kAddressViewsSql =
    "SELECT value FROM settings WHERE key = 'address_views'";
// One statement covers both cases: a new key is inserted, and an existing one has its value and
// time replaced.
constexpr const char* kUpsertSql =
    "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, unixepoch())\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = unixepoch()";
constexpr const char* kUpsertAddressViewsSql =
    "INSERT INTO settings (key, value, updated_at) VALUES ('address_views', ?1, unixepoch())\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = unixepoch()";

constexpr int64_t kMaxId = std::numeric_limits<int64_t>::max();

// The first row's value parsed as JSON; anything unreadable is absent.
std::optional<json> read_json(AppDb& db, const char* sql, const char* key) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::nullopt;
  if (key && !stmt->bind_text(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  // The value must be stored as text; a number or blob in the column counts as absent instead of
  // being converted.
  if (stmt->column_type(0) != SQLITE_TEXT) return std::nullopt;
  std::string text = stmt->column_bytes(0);
  if (!is_valid_utf8(text)) return std::nullopt;
  // The JSON library skips a byte-order mark; the client's reader does not.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  try {
    // With exceptions turned off the parser returns a discarded value for malformed text, which is
    // tested next.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A JSON integer written without fraction or exponent, as a signed 64-bit value when it fits.
std::optional<int64_t> plain_integer(const json& v) {
  // The unsigned test must come first: the library also answers true to is_number_integer for
  // unsigned values, and reading one above the signed maximum as int64_t would wrap to a negative
  // id.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(kMaxId)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// Any whole JSON number, saturated to the signed 64-bit range.
std::optional<int64_t> whole_number(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // Clamps where plain_integer refuses: 9223372036854775808 becomes the maximum here and is
    // absent there.
    return u > static_cast<uint64_t>(kMaxId) ? kMaxId : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 7.0 and 7e0 count as 7, while 7.5 is dropped.
    if (std::isnan(d) || std::trunc(d) != d) return std::nullopt;
    // The literal rounds to two to the power 63 as a double, the first value that does not fit.
    // Both bounds are checked before the cast, because casting a double outside the range is
    // undefined.
    if (d >= 9223372036854775807.0) return kMaxId;
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// Elements that are not whole numbers are skipped one by one, so [3, "4", 5.0] gives 3 and 5.
// Order and repeats are kept.
std::vector<int64_t> parse_id_list(const json& views, const char* member) {
  std::vector<int64_t> out;
  auto it = views.find(member);
  if (it == views.end() || !it->is_array()) return out;
  for (const auto& element : *it)
    if (auto id = whole_number(element)) out.push_back(*id);
  return out;
}

AddressMap parse_address_map(const json& views, const char* member) {
  AddressMap out;
  auto it = views.find(member);
  if (it == views.end() || !it->is_object()) return out;
  for (const auto& [name, value] : it->items()) {
    // Member names are trimmed before parsing, so two differently spaced names can mean the same
    // id; the one visited later then replaces the earlier list.
    auto id = parse_integer_text(trim(name));
    if (!id || !value.is_array()) continue;
    std::vector<std::string> list;
    for (const auto& element : value) {
      if (!element.is_string()) continue;
      std::string address = lower_trimmed(element.get<std::string>());
      if (!address.empty()) list.push_back(std::move(address));
    }
    // An array without a usable address still gets an entry, with an empty list, which
    // address_list_for can't be told apart from no entry.
    out[*id] = std::move(list);
  }
  return out;
}

// Accepts upper-case digits only, so the caller converts first: #1a2b3c passes as #1A2B3C.
bool is_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Rewrites one account's list in a member of address_views (see apply_entry_change).
void edit_member(json& views, const char* member, const std::string& key,
                 const std::string& address, bool append) {
  auto it = views.find(member);
  if (it == views.end() || !it->is_object()) {
    // A member that is missing or has the wrong type is replaced by an empty object; the iterator
    // is looked up again because the assignment may have made the member.
    views[member] = json::object();
    it = views.find(member);
  }
  json list = json::array();
  auto entry = it->find(key);
  if (entry != it->end() && entry->is_array()) {
    for (const auto& element : *entry) {
      // Only strings equal to the address after trimming and lower-casing are dropped. Other
      // elements are copied unchanged, including ones that are not strings.
      if (element.is_string() && lower_trimmed(element.get<std::string>()) == address) continue;
      list.push_back(element);
    }
  }
  if (append) list.push_back(address);
  (*it)[key] = std::move(list);
}

}  // namespace

std::vector<int64_t> read_paused_accounts(AppDb& db) {
  std::vector<int64_t> out;
  auto value = read_json(db, kValueByKeySql, "paused_accounts");
  if (!value || !value->is_array()) return out;
  for (const auto& element : *value) {
    // The stricter reader is used for pauses: [7, 7.0, -1, 7] yields 7 and 7, because a fraction
    // part or an id below 1 disqualifies an element.
    auto id = plain_integer(element);
    if (id && *id >= 1) out.push_back(*id);
  }
  return out;
}

AddressColors read_address_colors(AppDb& db) {
  AddressColors out;
  auto value = read_json(db, kValueByKeySql, "address_colors");
  if (!value || !value->is_object()) return out;
  for (const auto& [name, inner] : value->items()) {
    auto id = parse_integer_text(name);
    if (!id || *id < 1 || !inner.is_object()) continue;
    std::map<std::string, std::string> colours;
    for (const auto& [address_name, colour_value] : inner.items()) {
      // Names are normalised before they become keys, so two spellings of one address share a slot
      // and the later valid colour wins.
      std::string address = lower_trimmed(address_name);
      if (address.find('@') == std::string::npos || !colour_value.is_string()) continue;
      std::string colour = to_upper(trim(colour_value.get<std::string>()));
      if (!is_colour(colour)) continue;
      colours[address] = colour;
    }
    // An account left without a valid colour gets no entry at all, so a present entry is never
    // empty.
    if (colours.empty()) continue;
    out[*id] = std::move(colours);
  }
  return out;
}

json read_address_views(AppDb& db) {
  auto value = read_json(db, kAddressViewsSql, nullptr);
  if (!value || !value->is_object()) return json::object();
  return std::move(*value);
}

AddressViews parse_address_views(const json& value) {
  AddressViews v;
  if (!value.is_object()) return v;
  v.grouped = parse_id_list(value, "grouped");
  v.split = parse_id_list(value, "split");
  v.found = parse_address_map(value, "found");
  v.hidden = parse_address_map(value, "hidden");
  v.external = parse_address_map(value, "external");
  v.arrives = parse_address_map(value, "arrives");
  v.waiting = parse_address_map(value, "waiting");
  return v;
}

// The result refers into the map or to a shared empty list, so it may be used only while the map
// lives and the entry stays in place.
const std::vector<std::string>& address_list_for(const AddressMap& map, int64_t account_id) {
  static const std::vector<std::string> empty;
  auto it = map.find(account_id);
  return it == map.end() ? empty : it->second;
}

std::vector<std::string> found_addresses(AppDb& db, int64_t account_id) {
  std::vector<std::string> out;
  auto value = read_json(db, kAddressViewsSql, nullptr);
  if (!value || !value->is_object()) return out;
  auto found = value->find("found");
  if (found == value->end() || !found->is_object()) return out;
  // Looks the member up by its exact text, unlike parse_address_map: a name such as " 7" is seen
  // there but not here.
  auto list = found->find(std::to_string(account_id));
  if (list == found->end() || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!element.is_string()) continue;
    std::string address = lower_trimmed(element.get<std::string>());
    if (address.find('@') != std::string::npos) out.push_back(std::move(address));
  }
  return out;
}

json apply_entry_change(const json& views, int64_t account_id, std::string_view address,
                        bool shown) {
  if (!views.is_object()) return views;
  json out = views;
  std::string addr = lower_trimmed(address);
  std::string key = std::to_string(account_id);
  edit_member(out, "hidden", key, addr, !shown);
  // Waiting is cleared in both directions, since a newly hidden address has not been reported as
  // waiting and a shown one no longer can be.
  edit_member(out, "waiting", key, addr, false);
  return out;
}

Status save_address_views(AppDb& db, const Account& account, std::string_view address,
                          bool shown) {
  auto change = [&](AppDb& tx) -> Status {
    // The value is read through the handle given to the change, so the edit applies to what is
    // stored then and not to a copy read earlier.
    json edited = apply_entry_change(read_address_views(tx), account.id, address, shown);
    TRY(Stmt stmt, tx.prepare(kUpsertAddressViewsSql));
    TRY_STATUS(stmt.bind_text(1, dump_compact(edited)));
    return stmt.run();
  };
  return journalled_change(db, change, {account.email});
}

Status write_setting(AppDb& db, std::string_view key, const json& value) {
  return write_setting_text(db, key, dump_compact(value));
}

Status write_setting_text(AppDb& db, std::string_view key, std::string_view text) {
  // The text is bound as given, with no check that it is JSON; text that does not parse would read
  // back as absent.
  TRY(Stmt stmt, db.prepare(kUpsertSql));
  TRY_STATUS(stmt.bind_text(1, key));
  TRY_STATUS(stmt.bind_text(2, text));
  return stmt.run();
}

}  // namespace bridge
