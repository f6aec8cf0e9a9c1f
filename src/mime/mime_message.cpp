/*
 * Reads mail through GMime in two ways. MimeMessage parses a whole message and, on first need,
 * walks its part tree once into lists of text bodies, HTML bodies, attachments and all parts,
 * which it hands out as MimePart views. HeaderBlock reads headers alone, splitting a plain block
 * itself and falling back on GMime's parser for others. Both take the last header of a name,
 * unfold it and pass it to the same decoders for subject, addresses, date and ids. The lists hold
 * borrowed pointers, so the message has to outlive what is built on them.
 */
#include "mime/mime_message.h"

#include <gmime/gmime.h>

#include <unordered_map>

#include "core/text.h"
#include "core/text_view.h"
#include "mime/gmime_support.h"
#include "mime/header_fields.h"
#include "mime/parser_html.h"

namespace bridge {
namespace {

// The MIME token at the start of the text, after white space: only the type
// and the subtype are taken from a Content-Type, never what follows them
// (which a data URI built from them would otherwise carry).
std::string_view leading_token(std::string_view text) {
  constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  text = trim_view(text);
  size_t end = 0;
  while (end < text.size()) {
    auto c = static_cast<unsigned char>(text[end]);
    // "plain; charset=x" stops at the ";" and gives "plain". Whatever passes is printable ASCII,
    // so the result needs no UTF-8 repair.
    if (c <= 0x20 || c >= 0x7f || kSpecials.find(text[end]) != std::string_view::npos) break;
    ++end;
  }
  return text.substr(0, end);
}

std::optional<MailAddress> mailbox_of(InternetAddress* address) {
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return std::nullopt;
  MailAddress out;
  out.name = gmime::copy_text(internet_address_get_name(address));
  out.address = gmime::copy_text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
  return out;
}

// Keeps the header's order, and a group stays one entry even without members. Inside a group
// mailbox_of accepts mailboxes only, so a nested group is left out.
AddressList address_list_of(InternetAddressList* list) {
  AddressList out;
  if (!list) return out;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* entry = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(entry)) {
      AddressGroup group;
      group.name = gmime::copy_text(internet_address_get_name(entry));
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(entry));
      for (int j = 0; members && j < internet_address_list_length(members); ++j)
        if (auto m = mailbox_of(internet_address_list_get_address(members, j)))
          group.members.push_back(std::move(*m));
      out.entries.emplace_back(std::move(group));
    } else if (auto m = mailbox_of(entry)) {
      out.entries.emplace_back(std::move(*m));
    }
  }
  return out;
}

// Body and attachment lists, after the JMAP (RFC 8621) body-structure walk,
// keeping only text/plain and text/html parts as bodies.
struct Walk {
  // Borrowed pointers in all four lists: the GMime message owns the objects.
  std::vector<GMimeObject*> text;
  std::vector<GMimeObject*> html;
  std::vector<GMimeObject*> attachments;
  std::vector<GMimeObject*> all;
};

// Empty for anything but a multipart. An attached message therefore counts as a leaf, and the
// walks never mix its parts with those of the outer message.
std::vector<GMimeObject*> children_of(GMimeObject* object) {
  std::vector<GMimeObject*> out;
  if (!GMIME_IS_MULTIPART(object)) return out;
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
    if (GMimeObject* child = g_mime_multipart_get_part(multipart, i)) out.push_back(child);
  return out;
}

void list_all(GMimeObject* object, std::vector<GMimeObject*>& out, int depth) {
  out.push_back(object);
  // Bounds the recursion on deeply nested input: the object at the limit is still listed, its
  // children are not.
  if (depth > 200) return;
  for (GMimeObject* child : children_of(object)) list_all(child, out, depth + 1);
}

bool has_filename(GMimeObject* object) {
  return g_mime_object_get_content_disposition_parameter(object, "filename") ||
         g_mime_object_get_content_type_parameter(object, "name");
}

std::string disposition_of(GMimeObject* object) {
  const char* d = g_mime_object_get_disposition(object);
  return d ? ascii_lower(d) : std::string();
}

// Sorts parts into the three lists, recursing into multiparts. html and text are pointers passed
// by value: setting one to null stops that list for the later parts and deeper levels of this
// call, while the caller's pointer stays. For an alternative of text/plain and a related holding
// text/html and an image, the plain part goes to text, the HTML part to html and the image to
// attachments.
void walk_structure(const std::vector<GMimeObject*>& parts, const std::string& multipart_type,
                    bool in_alternative, std::vector<GMimeObject*>* html,
                    std::vector<GMimeObject*>* text, std::vector<GMimeObject*>& attachments,
                    int depth) {
  // Sizes on entry, to tell at the end what this level and those below it added.
  const long text_length = text ? static_cast<long>(text->size()) : -1;
  const long html_length = html ? static_cast<long>(html->size()) : -1;
  for (size_t i = 0; i < parts.size(); ++i) {
    GMimeObject* part = parts[i];
    if (GMIME_IS_MULTIPART(part)) {
      if (depth > 200) continue;
      std::string type = gmime::media_type(part);
      std::string sub = type.substr(type.find('/') + 1);
      walk_structure(children_of(part), sub, in_alternative || sub == "alternative", html, text,
                     attachments, depth + 1);
      continue;
    }
    std::string type = gmime::media_type(part);
    bool is_text_type = GMIME_IS_PART(part) && (type == "text/plain" || type == "text/html");
    // The first part may be a body even with a file name. Later ones must have none and must not
    // sit in a "related", where they are resources of the first. So in a "mixed", a second
    // text/plain named notes.txt is an attachment.
    bool is_inline = disposition_of(part) != "attachment" && is_text_type &&
                     (i == 0 || (multipart_type != "related" && !has_filename(part)));
    if (!is_inline) {
      attachments.push_back(part);
      continue;
    }
    if (multipart_type == "alternative") {
      if (type == "text/plain" && text) text->push_back(part);
      if (type == "text/html" && html) html->push_back(part);
      continue;
    }
    // Below an alternative, a multipart stands for one of the choices: a plain part here shows
    // that this branch is the text version, so nothing more goes to html, and the reverse for an
    // HTML part.
    if (in_alternative) {
      if (type == "text/plain") html = nullptr;
      if (type == "text/html") text = nullptr;
    }
    if (text) text->push_back(part);
    if (html) html->push_back(part);
  }
  // If the alternative offered one kind only, its parts serve for the other as well. With just a
  // text/html part, html grows from 0 to 1 and text stays at 0, so text receives that part, and
  // body_text converts it. At most one of the two copies runs, as each needs the other list
  // unchanged.
  if (multipart_type == "alternative" && text && html) {
    const long text_now = static_cast<long>(text->size());
    const long html_now = static_cast<long>(html->size());
    if (text_length == text_now && html_length != html_now) {
      for (long i = html_length; i < html_now; ++i) text->push_back((*html)[static_cast<size_t>(i)]);
    }
    if (html_length == html_now && text_length != text_now) {
      for (long i = text_length; i < text_now; ++i) html->push_back((*text)[static_cast<size_t>(i)]);
    }
  }
}

// Ids in angle brackets, in order; a value holding none is one id itself.
std::vector<std::string> ids_in(std::string_view value) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    // "<a@x> (note) <b@x>" gives a@x and b@x; what lies between the brackets' pairs is ignored.
    size_t lt = value.find('<', pos);
    if (lt == std::string_view::npos) break;
    size_t gt = value.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    std::string_view id = trim_view(value.substr(lt + 1, gt - lt - 1));
    if (!id.empty()) out.emplace_back(id);
    pos = gt + 1;
  }
  if (out.empty()) {
    std::string_view whole = trim_view(value);
    if (!whole.empty()) out.emplace_back(whole);
  }
  return out;
}

// The header values, from the unfolded raw value of the last header of their name.

std::optional<std::string> subject_of(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  auto decoded = gmime::take_text(g_mime_utils_header_decode_text(nullptr, raw->c_str()));
  // None means that the header is absent; one that decodes to nothing gives an empty subject.
  return decoded ? decoded : std::string();
}

std::optional<AddressList> addresses_of(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  // A text the parser finds no address in gives an empty list, again distinct from none for an
  // absent header.
  gmime::GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, raw->c_str()));
  return address_list_of(list.get());
}

// A listing reads the same address headers block after block (the person's own
// address in To, the usual senders in From), and the parser's answer depends on the
// text alone: answers are kept for the next blocks, up to a bound.
std::optional<AddressList> remembered_addresses_of(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  struct Memo {
    std::unordered_map<std::string, AddressList> answers;
    size_t bytes = 0;
  };
  // One memo per thread, so no lock is needed. Callers get copies, which a later clear does not
  // touch.
  thread_local Memo memo;
  if (auto it = memo.answers.find(*raw); it != memo.answers.end()) return it->second;
  constexpr size_t kMaxBytes = 1 << 20;
  // The count is of header text. When the next text would take it past 1 MiB, the whole memo is
  // dropped, which needs no record of age or use.
  if (memo.bytes + raw->size() > kMaxBytes) {
    memo.answers.clear();
    memo.bytes = 0;
  }
  memo.bytes += raw->size();
  return memo.answers.emplace(*raw, *addresses_of(raw)).first->second;
}

std::optional<HeaderDate> date_of(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  gmime::GPtr<GDateTime> owned(g_mime_utils_header_decode_date(raw->c_str()));
  GDateTime* parsed = owned.get();
  if (!parsed) return std::nullopt;
  HeaderDate d;
  d.unix_seconds = g_date_time_to_unix(parsed);
  // GLib gives the offset in microseconds. The calendar fields below are in the header's own zone:
  // 01:00 +0200 has hour 1 and offset 7200, while unix_seconds is the instant 23:00 UTC of the day
  // before.
  d.offset_seconds = static_cast<int32_t>(g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_SECOND);
  d.year = g_date_time_get_year(parsed);
  d.month = g_date_time_get_month(parsed);
  d.day = g_date_time_get_day_of_month(parsed);
  d.hour = g_date_time_get_hour(parsed);
  d.minute = g_date_time_get_minute(parsed);
  d.second = g_date_time_get_second(parsed);
  return d;
}

// g_mime_utils_header_unfold of a value without NUL bytes: linear white space
// trimmed at both ends, every line break inside removed.
std::string unfolded(std::string_view raw) {
  auto lwsp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t begin = 0, end = raw.size();
  while (begin < end && lwsp(raw[begin])) ++begin;
  while (end > begin && lwsp(raw[end - 1])) --end;
  std::string out;
  out.reserve(end - begin);
  // Only the line break goes, the blank that begins the next line stays: "a\r\n b" becomes "a b".
  for (size_t i = begin; i < end; ++i)
    if (raw[i] != '\r' && raw[i] != '\n') out.push_back(raw[i]);
  return out;
}

std::optional<std::string> text_of(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  return lossy_utf8(*raw);
}

std::vector<std::string> message_ids_of(const std::optional<std::string>& text) {
  if (!text) return {};
  return ids_in(*text);
}

}  // namespace

std::vector<MailAddress> AddressList::mailboxes() const {
  std::vector<MailAddress> out;
  for (const auto& entry : entries) {
    if (const auto* m = std::get_if<MailAddress>(&entry)) {
      out.push_back(*m);
    } else {
      const auto& g = std::get<AddressGroup>(entry);
      out.insert(out.end(), g.members.begin(), g.members.end());
    }
  }
  return out;
}

// ---- MimePart ----

std::string MimePart::content_type() const {
  // Reads the header itself rather than the parser's view, so that a missing header gives
  // application/octet-stream where media_type gives a default of its own. "Text/HTML; charset=x"
  // becomes "text/html", "text" alone stays "text", and a value with no type token falls back on
  // the parser's reading.
  auto raw = gmime::last_header_raw(object_, "Content-Type");
  if (!raw) return "application/octet-stream";
  std::string_view value = trim_view(*raw);
  size_t slash = value.find('/');
  std::string_view type = leading_token(value.substr(0, slash));
  std::string_view sub =
      slash == std::string_view::npos ? std::string_view() : leading_token(value.substr(slash + 1));
  if (type.empty()) return lossy_utf8(gmime::media_type(object_));
  return ascii_lower(sub.empty() ? std::string(type) : std::string(type) + "/" + std::string(sub));
}

std::string MimePart::media_type() const { return gmime::media_type(object_); }

std::optional<std::string> MimePart::filename() const {
  // The disposition's filename wins over the older "name", even when it is empty.
  if (auto f = disposition_parameter("filename")) return f;
  return content_type_parameter("name");
}

std::optional<std::string> MimePart::disposition() const {
  const char* d = g_mime_object_get_disposition(object_);
  if (!d) return std::nullopt;
  return lossy_utf8(ascii_lower(d));
}

std::optional<std::string> MimePart::content_type_parameter(std::string_view name) const {
  // GMime needs a terminated string, which a string_view does not promise; the temporary lives
  // until the call is done.
  return gmime::copy_text(g_mime_object_get_content_type_parameter(object_, std::string(name).c_str()));
}

std::optional<std::string> MimePart::disposition_parameter(std::string_view name) const {
  return gmime::copy_text(
      g_mime_object_get_content_disposition_parameter(object_, std::string(name).c_str()));
}

std::optional<std::string> MimePart::header_text(std::string_view name) const {
  auto raw = gmime::last_header_raw(object_, name);
  if (!raw) return std::nullopt;
  return lossy_utf8(*raw);
}

std::optional<std::string> MimePart::content_id() const {
  auto raw = header_text("Content-ID");
  if (!raw) return std::nullopt;
  std::string_view id = trim_view(*raw);
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  // "<logo@x>" gives logo@x, while "<>" leaves nothing and counts as no id.
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::string MimePart::decoded_content() const {
  if (GMIME_IS_PART(object_) && media_type().rfind("text/", 0) == 0)
    return gmime::decoded_text(object_);
  return gmime::decoded_bytes(object_, crlf_);
}

// Has to branch exactly as decoded_content does, so that the size is that of its result. A text
// part is converted in full because its length can change: one ISO-8859-1 "é" is 1 byte in the
// mail and 2 in UTF-8.
size_t MimePart::decoded_size() const {
  if (GMIME_IS_PART(object_) && media_type().rfind("text/", 0) == 0)
    return gmime::decoded_text(object_).size();
  return gmime::decoded_byte_count(object_, crlf_);
}

// ---- MimeMessage ----

struct MimeMessage::Structure {
  Walk walk;
};

namespace {

// The caller owns the returned reference; null means empty or unreadable input. With in_place the
// parts read from the caller's bytes, which must then outlive the message; otherwise the stream
// works on its own copy.
GMimeMessage* parse_bytes(std::string_view bytes, bool in_place) {
  gmime::ensure_initialised();
  if (bytes.empty()) return nullptr;
  gmime::GPtr<GMimeStream> stream(in_place ? gmime::new_view_stream(bytes)
                                           : g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  gmime::GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return g_mime_parser_construct_message(parser.get(), nullptr);
}

}  // namespace

std::optional<MimeMessage> MimeMessage::parse(std::string_view bytes) { return parse_bytes_as_message(bytes, false); }

std::optional<MimeMessage> MimeMessage::parse_in_place(std::string_view bytes) {
  return parse_bytes_as_message(bytes, true);
}

std::optional<MimeMessage> MimeMessage::parse_bytes_as_message(std::string_view bytes, bool in_place) {
  GMimeMessage* message = parse_bytes(bytes, in_place);
  if (!message) return std::nullopt;
  // The first line end decides for the whole message: "Subject: a\r\n" sets crlf. Attached
  // messages are later written with the same line ends, which affects their bytes and size.
  size_t lf = bytes.find('\n');
  return MimeMessage(message, lf != std::string_view::npos && lf > 0 && bytes[lf - 1] == '\r');
}

MimeMessage::MimeMessage(GMimeMessage* message, bool crlf) : message_(message), crlf_(crlf) {}

MimeMessage::MimeMessage(MimeMessage&& other) noexcept
    : message_(other.message_), crlf_(other.crlf_), structure_(std::move(other.structure_)) {
  // The reference has moved, so the source must not give it back too. A moved-from message is fit
  // only for assignment or destruction.
  other.message_ = nullptr;
}

MimeMessage& MimeMessage::operator=(MimeMessage&& other) noexcept {
  if (this != &other) {
    if (message_) g_object_unref(message_);
    message_ = other.message_;
    crlf_ = other.crlf_;
    structure_ = std::move(other.structure_);
    other.message_ = nullptr;
  }
  return *this;
}

MimeMessage::~MimeMessage() {
  // Dropped first, as its lists point into the message released next.
  structure_.reset();
  if (message_) g_object_unref(message_);
}

std::optional<std::string> MimeMessage::header_text(std::string_view name) const {
  return text_of(gmime::last_header_raw(GMIME_OBJECT(message_), name));
}

std::optional<std::string> MimeMessage::subject() const {
  return subject_of(gmime::last_header_raw(GMIME_OBJECT(message_), "Subject"));
}

std::optional<AddressList> MimeMessage::addresses(std::string_view name) const {
  return addresses_of(gmime::last_header_raw(GMIME_OBJECT(message_), name));
}

std::optional<HeaderDate> MimeMessage::date() const {
  return date_of(gmime::last_header_raw(GMIME_OBJECT(message_), "Date"));
}

std::vector<std::string> MimeMessage::message_ids(std::string_view name) const {
  return message_ids_of(header_text(name));
}

// Built on the first call and cached, although the method is const, so threads sharing a message
// have to synchronise. The returned reference lasts as long as this message keeps its structure_.
const MimeMessage::Structure& MimeMessage::structure() const {
  if (!structure_) {
    structure_ = std::make_unique<Structure>();
    Walk& walk = structure_->walk;
    if (GMimeObject* root = g_mime_message_get_mime_part(message_)) {
      // The root is treated as the sole part of a "mixed". It is thus at index 0, and a message
      // that is a single text part has it as its body even if it carries a file name.
      walk_structure({root}, "mixed", false, &walk.html, &walk.text, walk.attachments, 0);
      list_all(root, walk.all, 0);
    }
  }
  return *structure_;
}

std::vector<MimePart> MimeMessage::views(const std::vector<GMimeObject*>& objects) const {
  std::vector<MimePart> out;
  out.reserve(objects.size());
  for (GMimeObject* o : objects) out.push_back(MimePart(o, crlf_));
  return out;
}

std::vector<MimePart> MimeMessage::text_bodies() const { return views(structure().walk.text); }
std::vector<MimePart> MimeMessage::html_bodies() const { return views(structure().walk.html); }
std::vector<MimePart> MimeMessage::attachments() const { return views(structure().walk.attachments); }
std::vector<MimePart> MimeMessage::parts() const { return views(structure().walk.all); }

// Uses the first part of the text list only. That part can be HTML when the mail offers no plain
// version, and is then converted to text.
std::optional<std::string> MimeMessage::body_text() const {
  const auto& text = structure().walk.text;
  if (text.empty()) return std::nullopt;
  MimePart part(text.front(), crlf_);
  std::string content = part.decoded_content();
  if (part.media_type() == "text/html") return parser_html_to_text(content);
  return content;
}

// The mirror of body_text: a plain part can stand in the html list and is then turned into HTML.
std::optional<std::string> MimeMessage::body_html() const {
  const auto& html = structure().walk.html;
  if (html.empty()) return std::nullopt;
  MimePart part(html.front(), crlf_);
  std::string content = part.decoded_content();
  if (part.media_type() == "text/plain") return parser_text_to_html(content);
  return content;
}

}  // namespace bridge

namespace bridge {

// ---- HeaderBlock ----

std::optional<HeaderBlock> HeaderBlock::parse(std::string_view block) {
  gmime::ensure_initialised();  // the value decoders need it too
  HeaderBlock out;
  // The quick way builds no GMime message. The fields are views into block, so the caller must
  // keep it alive as long as the result.
  if (auto fields = split_plain_header_block(block)) {
    out.fields_ = std::move(*fields);
    return out;
  }
  // The block was not plain, so GMime decides; if it reads no message either, the result is none.
  GMimeMessage* message = parse_bytes(block, false);
  if (!message) return std::nullopt;
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
  for (int i = 0; list && i < g_mime_header_list_get_count(list); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = header ? g_mime_header_get_name(header) : nullptr;
    if (!name) continue;
    const char* raw = g_mime_header_get_raw_value(header);
    // GMime's strings go with the message released below, so they are copied into parsed_ first.
    // fields_ holds views of those copies, which must therefore stay in place as parsed_ grows.
    const std::string& kept_name = out.parsed_.emplace_back(name);
    out.fields_.push_back({kept_name, out.parsed_.emplace_back(raw ? raw : "")});
  }
  g_object_unref(message);
  return out;
}

// Searches backwards so that the last header of a name wins, as last_header_raw does for a whole
// message. Unfolding waits until a value is asked for.
std::optional<std::string> HeaderBlock::last_raw(std::string_view name) const {
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
    if (ascii_iequals(it->name, name)) return unfolded(it->raw_value);
  return std::nullopt;
}

std::optional<std::string> HeaderBlock::header_text(std::string_view name) const { return text_of(last_raw(name)); }
std::optional<std::string> HeaderBlock::subject() const { return subject_of(last_raw("Subject")); }
// Goes through the per-thread memo, unlike MimeMessage::addresses, since the same texts recur from
// block to block.
std::optional<AddressList> HeaderBlock::addresses(std::string_view name) const {
  return remembered_addresses_of(last_raw(name));
}
std::optional<HeaderDate> HeaderBlock::date() const { return date_of(last_raw("Date")); }
// Starts from header_text, so the ids are cut from text already made valid UTF-8.
std::vector<std::string> HeaderBlock::message_ids(std::string_view name) const {
  return message_ids_of(header_text(name));
}

}  // namespace bridge
