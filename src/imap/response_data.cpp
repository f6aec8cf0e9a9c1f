/*
 * Turns the generic tokens of a response into typed results. Each reader first checks the
 * response's keyword and gives an empty optional when it is another kind, so a caller can offer
 * one response to several readers in turn. LIST, FETCH and SEARCH report malformed data as an
 * error text, while EXISTS and CAPABILITY just give nothing. The readers keep no state between
 * calls.
 */
#include "imap/response_data.h"

#include <limits>

#include "core/text.h"
#include "fmt/format.h"
#include "imap/response_reader.h"

namespace bridge {
namespace {

// index is the keyword's place: 0 in "* LIST ...", 1 in "* 5 FETCH ..." where a number comes
// first. A true result also proves that the tokens up to index exist, so callers may read data[0]
// unchecked.
bool is_data(const ImapResponse& r, size_t index, std::string_view name) {
  return r.kind == ImapResponse::Kind::Untagged && !r.status && r.data.size() > index &&
         r.data[index].is_atom(name);
}

std::optional<uint32_t> u32(const ImapValue& v) {
  auto n = v.number();
  // number() accepts up to 19 digits, so 4294967296 gets this far; without the check the cast
  // would turn it into 0.
  if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// "BODY.PEEK[...]" asks for what the server answers as "BODY[...]".
std::string item_key(std::string_view item) {
  std::string key = ascii_lower(item);
  // Removes the five characters of ".peek" after "body": "body.peek[header]" becomes
  // "body[header]". The next line does the same after the six letters of "binary".
  if (key.rfind("body.peek[", 0) == 0) key.erase(4, 5);
  if (key.rfind("binary.peek[", 0) == 0) key.erase(6, 5);
  return key;
}

}  // namespace

const std::string* FetchedMessage::section(std::string_view item) const {
  // Both names go through item_key, so the request's spelling matches the server's. The first
  // match decides: if it is NIL the result is null, even when a later section has the same name.
  // The pointer refers into this message and lasts only while its sections are unchanged.
  std::string key = item_key(item);
  for (const auto& s : sections)
    if (item_key(s.item) == key) return s.bytes ? &*s.bytes : nullptr;
  return nullptr;
}

Result<std::optional<MailboxListing>> read_list_response(const ImapResponse& r) {
  if (!is_data(r, 0, "LIST")) return std::optional<MailboxListing>();
  // Tokens after the fourth are ignored, so a longer LIST response is still read.
  if (r.data.size() < 4) return fail("LIST response without attributes, delimiter and name");
  const ImapValue& attrs = r.data[1];
  if (attrs.kind != ImapValue::Kind::List) return fail("LIST attributes are not a list");
  MailboxListing m;
  for (const auto& a : attrs.items) {
    if (a.kind != ImapValue::Kind::Atom) return fail("LIST attribute is not an atom");
    m.attributes.push_back(a.text);
  }
  const ImapValue& delim = r.data[2];
  if (delim.kind == ImapValue::Kind::String) {
    m.delimiter = delim.text;
  } else if (delim.kind != ImapValue::Kind::Nil) {
    return fail("LIST delimiter is neither a string nor NIL");
  }
  auto name = r.data[3].astring();
  if (!name) return fail("LIST mailbox name is not a string");
  m.name = std::move(*name);
  return std::optional<MailboxListing>(std::move(m));
}

namespace {

// Response is ImapResponse or const ImapResponse: the section bytes are moved out
// of the one and copied from the other.
template <class Response>
Result<std::optional<FetchedMessage>> fetch_from(Response& r) {
  if (!is_data(r, 1, "FETCH")) return std::optional<FetchedMessage>();
  FetchedMessage m;
  auto seq = u32(r.data[0]);
  if (!seq) return fail("FETCH without a message number");
  m.seq = *seq;
  if (r.data.size() < 3 || r.data[2].kind != ImapValue::Kind::List) return fail("FETCH without an item list");
  // auto& keeps the constness of Response, which decides at the std::move below whether the bytes
  // are moved or copied.
  auto& items = r.data[2].items;
  // Names and values alternate, as in (UID 7 FLAGS (\Seen)) with its four entries; an even count
  // is what makes items[i + 1] valid in the loop.
  if (items.size() % 2 != 0) return fail("FETCH item without a value");
  for (size_t i = 0; i < items.size(); i += 2) {
    const ImapValue& name = items[i];
    auto& value = items[i + 1];
    if (name.kind != ImapValue::Kind::Atom) return fail("FETCH item name is not an atom");
    // A repeated UID, FLAGS or RFC822.SIZE overwrites the earlier value, unlike INTERNALDATE.
    if (name.is_atom("UID")) {
      auto uid = u32(value);
      if (!uid) return fail(fmt::format("FETCH UID {} is not a number", quoted_form(value.text)));
      m.uid = *uid;
    } else if (name.is_atom("FLAGS")) {
      if (value.kind != ImapValue::Kind::List) return fail("FETCH FLAGS is not a list");
      std::vector<std::string> flags;
      for (const auto& f : value.items) {
        if (f.kind != ImapValue::Kind::Atom) return fail("FETCH flag is not an atom");
        flags.push_back(f.text);
      }
      m.flags = std::move(flags);
    } else if (name.is_atom("INTERNALDATE")) {
      if (value.kind != ImapValue::Kind::String) return fail("FETCH INTERNALDATE is not a string");
      // A response repeating the item keeps its first date.
      if (!m.internal_date) m.internal_date = value.text;
    } else if (name.is_atom("RFC822.SIZE")) {
      auto n = value.number();
      if (!n) return fail("FETCH RFC822.SIZE is not a number");
      m.rfc822_size = *n;
    } else if (value.kind == ImapValue::Kind::String || value.kind == ImapValue::Kind::Nil) {
      FetchSection s{name.text, std::nullopt};
      // With a non-const response this empties the token's text into the section. An error in a
      // later item does not put it back, so after a failed take_fetch_response the response may
      // already have lost bytes.
      if (value.kind == ImapValue::Kind::String) s.bytes = std::move(value.text);
      m.sections.push_back(std::move(s));
    }
    // Other items (ENVELOPE, BODYSTRUCTURE, MODSEQ...) are not used.
  }
  return std::optional<FetchedMessage>(std::move(m));
}

}  // namespace

Result<std::optional<FetchedMessage>> read_fetch_response(const ImapResponse& r) { return fetch_from(r); }
Result<std::optional<FetchedMessage>> take_fetch_response(ImapResponse& r) { return fetch_from(r); }

Result<std::optional<std::vector<uint32_t>>> read_search_response(const ImapResponse& r) {
  if (!is_data(r, 0, "SEARCH")) return std::optional<std::vector<uint32_t>>();
  std::vector<uint32_t> out;
  // Token 0 is the keyword itself. A bare "* SEARCH" skips the loop and gives an empty vector,
  // meaning no matches, which differs from the empty optional for another kind of response.
  for (size_t i = 1; i < r.data.size(); ++i) {
    auto n = u32(r.data[i]);
    if (!n) {
      // A trailing "(MODSEQ n)" of CONDSTORE is not a number and not ours.
      if (r.data[i].kind == ImapValue::Kind::List) continue;
      return fail(fmt::format("SEARCH result {} is not a number", quoted_form(r.data[i].text)));
    }
    out.push_back(*n);
  }
  return std::optional<std::vector<uint32_t>>(std::move(out));
}

std::optional<uint32_t> read_exists_response(const ImapResponse& r) {
  // The exact size refuses an EXISTS line with extra tokens.
  if (!is_data(r, 1, "EXISTS") || r.data.size() != 2) return std::nullopt;
  return u32(r.data[0]);
}

std::optional<std::vector<std::string>> read_capability_response(const ImapResponse& r) {
  std::vector<std::string> out;
  if (is_data(r, 0, "CAPABILITY")) {
    for (size_t i = 1; i < r.data.size(); ++i)
      if (r.data[i].kind == ImapValue::Kind::Atom) out.push_back(r.data[i].text);
    return out;
  }
  // The response kind is not checked, so a greeting and a tagged OK both count. An empty status
  // equals neither value.
  if (r.status == ImapStatus::Ok || r.status == ImapStatus::Preauth) {
    std::vector<ImapValue> code;
    // A code such as "CAPABILITY IMAP4rev1 IDLE" is split into tokens and gives IMAP4rev1 and
    // IDLE; a code that cannot be parsed gives nothing.
    if (parse_values(r.code, code) && !code.empty() && code[0].is_atom("CAPABILITY")) {
      for (size_t i = 1; i < code.size(); ++i)
        if (code[i].kind == ImapValue::Kind::Atom) out.push_back(code[i].text);
      return out;
    }
  }
  return std::nullopt;
}

bool has_capability(const std::vector<std::string>& capabilities, std::string_view name) {
  for (const auto& c : capabilities)
    if (ascii_iequals(c, name)) return true;
  return false;
}

std::string canonical_mailbox_attribute(std::string_view attribute) {
  static constexpr std::string_view kCanonical[] = {
      "\\NoInferiors", "\\NoSelect", "\\Marked", "\\Unmarked", "\\All", "\\Archive",
      "\\Drafts",      "\\Flagged",  "\\Junk",   "\\Sent",     "\\Trash"};
  // The server's "\Noselect" comes back as "\NoSelect", so later comparisons should use the
  // table's spelling; "\HasNoChildren" is not in the table and passes through.
  for (auto c : kCanonical)
    if (ascii_iequals(c, attribute)) return std::string(c);
  return std::string(attribute);
}

}  // namespace bridge
