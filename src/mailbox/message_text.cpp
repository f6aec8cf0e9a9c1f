#include "mailbox/message_text.h"

#include <algorithm>

#include "core/text.h"
#include "core/text_view.h"
#include "mime/html_to_text.h"

namespace bridge {
namespace {

// What the data URIs of one message may add to its HTML: at least this, and
// four times each distinct URI used.
constexpr size_t kMinInsertedBytes = 16u << 20;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_base64(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  if (size_t rest = bytes.size() - i) {
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
}

// Content-IDs with the index of their part, sorted by id.
using CidKeys = std::vector<std::pair<std::string, size_t>>;

// Of the ids that begin `text` (what follows a "cid:"), the one of the
// earliest part: where one id is a prefix of another ("a1" and "a10"), the
// earlier part's key was the one replaced first.
std::optional<size_t> earliest_key_at(const CidKeys& keys, std::string_view text) {
  std::optional<size_t> best;
  size_t lo = 0, hi = keys.size();
  // keys[lo, hi) share the first d bytes of text; an id of length d sorts first.
  for (size_t d = 0; lo < hi; ++d) {
    if (keys[lo].first.size() == d) {
      if (!best || keys[lo].second < keys[*best].second) best = lo;
      if (++lo == hi) break;
    }
    if (d == text.size()) break;
    auto c = static_cast<unsigned char>(text[d]);
    auto byte_at = [d](const auto& key) { return static_cast<unsigned char>(key.first[d]); };
    auto first = keys.begin() + static_cast<ptrdiff_t>(lo), last = keys.begin() + static_cast<ptrdiff_t>(hi);
    first = std::partition_point(first, last, [&](const auto& key) { return byte_at(key) < c; });
    last = std::partition_point(first, last, [&](const auto& key) { return byte_at(key) == c; });
    lo = static_cast<size_t>(first - keys.begin());
    hi = static_cast<size_t>(last - keys.begin());
  }
  return best;
}

// A header member: null when missing or blank, else the trimmed text.
json member(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  std::string_view t = trim_view(*value);
  if (t.empty()) return nullptr;
  return std::string(t);
}

std::optional<std::string> last_id(const MimeMessage& message, std::string_view header) {
  auto ids = message.message_ids(header);
  if (ids.empty()) return std::nullopt;
  return ids.back();
}

std::string body_text_of(const MimeMessage& message) {
  auto text = message.body_text();
  if (text && !trim_view(*text).empty()) return clean_text_body(*text);
  auto html = message.body_html();
  if (!html) return {};
  if (html->find("cid:") != std::string::npos) html = embed_cid_images(std::move(*html), message);
  return html_to_text(*html);
}

json attachment_json(const MimePart& part, size_t index) {
  json o = json::object();
  o["contentType"] = part.content_type();
  auto name = part.filename();
  o["filename"] = name ? json(*name) : json(nullptr);
  o["index"] = index;
  o["size"] = part.decoded_size();
  return o;
}

}  // namespace

std::optional<std::string> format_address_entry(const MailAddress& address) {
  std::string name = address.name ? std::string(trim_view(*address.name)) : std::string();
  std::string addr = address.address ? std::string(trim_view(*address.address)) : std::string();
  if (!name.empty()) return addr.empty() ? name : name + " <" + addr + ">";
  if (!addr.empty()) return addr;
  return std::nullopt;
}

std::optional<std::string> format_address_list(const std::optional<AddressList>& header) {
  if (!header) return std::nullopt;
  std::string out;
  for (const auto& m : header->mailboxes()) {
    auto text = format_address_entry(m);
    if (!text) continue;
    if (!out.empty()) out += ", ";
    out += *text;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string rfc3339_text(const HeaderDate& d) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day,
                        d.hour, d.minute, d.second);
  std::string out(buf, static_cast<size_t>(n > 0 ? n : 0));
  if (d.offset_seconds == 0) return out + "Z";
  int minutes = (d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds) / 60;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", d.offset_seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + buf;
}

std::string clean_text_body(std::string_view text) { return tidy_text_lines(text, true); }

std::string embed_cid_images(std::string html, const MimeMessage& message) {
  auto parts = message.parts();
  CidKeys keys;
  for (size_t i = 0; i < parts.size(); ++i)
    if (auto id = parts[i].content_id()) keys.emplace_back(std::move(*id), i);
  // Sorted for the prefix walk; of parts sharing an id, the first one stays.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; }),
             keys.end());

  // A data URI holds only type tokens and base64, never a key, so one pass over
  // the HTML gives what replacing the parts' keys one after another would.
  std::vector<std::string> uris(parts.size());
  size_t inserted = 0, allowance = kMinInsertedBytes;
  std::string out;
  size_t copied = 0;  // html before this is in out
  size_t at = html.find("cid:");
  while (at != std::string::npos) {
    auto key = earliest_key_at(keys, std::string_view(html).substr(at + 4));
    size_t next = at + 4;
    if (key) {
      size_t part = keys[*key].second;
      std::string& uri = uris[part];
      if (uri.empty()) {
        uri = "data:" + parts[part].content_type() + ";base64,";
        append_base64(uri, parts[part].decoded_content());
        allowance += 4 * uri.size();
      }
      // A message naming a large part many times would multiply it; past a
      // generous allowance the keys stay as written.
      if (inserted + uri.size() <= allowance) {
        inserted += uri.size();
        out.append(html, copied, at - copied).append(uri);
        copied = next = at + 4 + keys[*key].first.size();
      }
    }
    at = html.find("cid:", next);
  }
  if (copied == 0) return html;  // nothing replaced
  out.append(html, copied, std::string::npos);
  return out;
}

BResult<json> read_message_json(std::string_view raw, std::string_view account,
                                std::string_view folder, uint32_t uid, uint64_t max_chars) {
  auto message = MimeMessage::parse_in_place(raw);
  if (!message) return fail(BridgeError::parse("MIME parser returned no message"));

  json o = json::object();
  o["account"] = account;
  o["folder"] = folder;
  o["uid"] = uid;
  o["subject"] = member(message->subject());
  o["from"] = member(format_address_list(message->addresses("From")));
  o["to"] = member(format_address_list(message->addresses("To")));
  o["cc"] = member(format_address_list(message->addresses("Cc")));
  auto date = message->date();
  o["date"] = date ? json(rfc3339_text(*date)) : json(nullptr);
  o["messageId"] = member(last_id(*message, "Message-ID"));
  o["inReplyTo"] = member(last_id(*message, "In-Reply-To"));
  o["references"] = member(last_id(*message, "References"));

  std::string text = body_text_of(*message);
  bool truncated = false;
  o["text"] = std::string(utf8_prefix(text, static_cast<size_t>(max_chars), &truncated));
  o["truncated"] = truncated;

  json attachments = json::array();
  auto parts = message->attachments();
  for (size_t i = 0; i < parts.size(); ++i) attachments.push_back(attachment_json(parts[i], i));
  o["attachments"] = std::move(attachments);
  return o;
}

}  // namespace bridge
