// Reading received mail over GMime: a whole message or a header block alone,
// its decoded header values, its body lists and its attachment parts.
// Every text handed out is valid UTF-8, whatever charset the message
// declared (or failed to declare); malformed input never crashes, it yields
// no message or fewer values.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mime/header_fields.h"

struct _GMimeObject;
struct _GMimeMessage;

namespace bridge {

// One mailbox of an address header; the parser always reads an address part,
// possibly empty, and a display name only when one is written.
struct MailAddress {
  std::optional<std::string> name;
  std::optional<std::string> address;
};

// A named group ("Team: a@x, b@y;") and its members.
struct AddressGroup {
  std::optional<std::string> name;
  std::vector<MailAddress> members;
};

// A parsed address header: mailboxes and groups in header order.
struct AddressList {
  std::vector<std::variant<MailAddress, AddressGroup>> entries;

  // Every mailbox in order, the members of each group in its place.
  std::vector<MailAddress> mailboxes() const;
};

// A Date header: the instant and the header's own local time and zone.
struct HeaderDate {
  int64_t unix_seconds = 0;
  int32_t offset_seconds = 0;  // east of UTC positive; -0000 reads as 0
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// A view of one MIME part; valid while the MimeMessage that gave it lives.
class MimePart {
 public:
  // "type/subtype" from the Content-Type header as written (the two MIME
  // tokens, ASCII lower-cased), the type alone when it names no subtype, and
  // "application/octet-stream" when the part has no Content-Type header.
  std::string content_type() const;
  // The type as the parser reads it for structure: lower-case
  // "type/subtype", "text/plain" when the header is missing.
  std::string media_type() const;
  // The filename parameter of Content-Disposition, else the name parameter of
  // Content-Type, RFC 2231 and encoded words decoded.
  std::optional<std::string> filename() const;
  // The disposition value ("attachment", "inline"), lower-cased.
  std::optional<std::string> disposition() const;
  std::optional<std::string> content_type_parameter(std::string_view name) const;
  std::optional<std::string> disposition_parameter(std::string_view name) const;
  // The part's last header of that name (ASCII case ignored), unfolded.
  std::optional<std::string> header_text(std::string_view name) const;
  // The Content-ID trimmed and stripped of all leading "<" and trailing ">";
  // none when that leaves nothing.
  std::optional<std::string> content_id() const;

  // After transfer decoding; a text part converted to UTF-8; an attached
  // message as its raw bytes (in the line ending of the message it came in);
  // a multipart container gives nothing.
  std::string decoded_content() const;
  // The byte length of decoded_content(), computed without holding binary
  // content in memory.
  size_t decoded_size() const;

 private:
  friend class MimeMessage;
  MimePart(_GMimeObject* object, bool crlf) : object_(object), crlf_(crlf) {}
  _GMimeObject* object_;
  bool crlf_;
};

class MimeMessage {
 public:
  // Parses a whole message; none when the parser returns no message (empty
  // input, or bytes that do not begin with a header block).
  static std::optional<MimeMessage> parse(std::string_view bytes);
  // The same without a copy of the bytes: the message reads its parts' content
  // where it lies, so the bytes must outlive the message.
  static std::optional<MimeMessage> parse_in_place(std::string_view bytes);

  MimeMessage(MimeMessage&&) noexcept;
  MimeMessage& operator=(MimeMessage&&) noexcept;
  ~MimeMessage();

  // The top-level header's last occurrence (ASCII case ignored), unfolded,
  // not decoded; none when missing.
  std::optional<std::string> header_text(std::string_view name) const;
  // The last Subject with encoded words decoded; none when missing.
  std::optional<std::string> subject() const;
  // The last header of that name parsed as an address list; none when the
  // header is missing, an empty list when nothing in it parses.
  std::optional<AddressList> addresses(std::string_view name) const;
  // The last Date header; none when missing or not readable as a date.
  std::optional<HeaderDate> date() const;
  // The message ids of the last header of that name, without angle brackets,
  // in order; a value without brackets counts as one id.
  std::vector<std::string> message_ids(std::string_view name) const;

  // The body lists. In a multipart/alternative the text/plain alternative
  // joins the text list and the text/html one the HTML list, and an
  // alternative lacking one kind lends its part to the other list; an inline
  // text part outside an alternative joins both. Only text/plain and
  // text/html parts are bodies.
  std::vector<MimePart> text_bodies() const;
  std::vector<MimePart> html_bodies() const;
  // Every part that is not a body, in order (images and attached messages included).
  std::vector<MimePart> attachments() const;
  // Every part of the message in tree order, containers included; an
  // attached message is one part (its inner parts are not listed).
  std::vector<MimePart> parts() const;

  // The first text body as text: a text/html part converted by the parser's
  // own rules (markup removed, a line break for each br and each closing p,
  // head and comments dropped, white space runs joined to single spaces,
  // character references decoded). None when there is no text body.
  std::optional<std::string> body_text() const;
  // The first HTML body as HTML: a text/plain part converted to
  // "<html><body>" + text ("\n" as "<br/>", "\r" dropped, "<" as "&lt;") +
  // "</body></html>". None when there is no HTML body.
  std::optional<std::string> body_html() const;

 private:
  MimeMessage(_GMimeMessage* message, bool crlf);
  static std::optional<MimeMessage> parse_bytes_as_message(std::string_view bytes, bool in_place);
  struct Structure;
  const Structure& structure() const;
  std::vector<MimePart> views(const std::vector<_GMimeObject*>& objects) const;

  _GMimeMessage* message_;
  // GMime writes a message back with bare line feeds; an attached message's
  // size must count the CRLF line ends it arrived with (IMAP serves CRLF).
  bool crlf_;
  mutable std::unique_ptr<Structure> structure_;
};

// A header block alone (RFC822.HEADER or HEADER.FIELDS data), read as
// MimeMessage::parse reads the top-level header of a message and giving the
// same answers; a plain block (header_fields.h) is read without building a
// message, any other through the parser.
class HeaderBlock {
 public:
  // None when the parser would return no message. The block must outlive the
  // HeaderBlock, which may refer to it.
  static std::optional<HeaderBlock> parse(std::string_view block);

  std::optional<std::string> header_text(std::string_view name) const;
  std::optional<std::string> subject() const;
  std::optional<AddressList> addresses(std::string_view name) const;
  std::optional<HeaderDate> date() const;
  std::vector<std::string> message_ids(std::string_view name) const;

 private:
  // The unfolded raw value of the last field of that name (ASCII case ignored).
  std::optional<std::string> last_raw(std::string_view name) const;
  std::vector<HeaderField> fields_;
  std::deque<std::string> parsed_;  // what fields_ refers to when the parser read the block
};

}  // namespace bridge
