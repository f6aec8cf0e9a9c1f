/*
 * Turns an OutgoingMessage into the bytes and the envelope that SMTP needs, using GMime objects.
 * Mailbox texts are parsed first, each filling a header list, the envelope or both; then the body
 * tree is built from the leaves up, the date is set and the whole is written to a memory stream.
 * The first failure returns at once, so a caller gets a complete BuiltMessage or none. GPtr holds
 * the references made here, while parents such as lists and multiparts take their own when a child
 * is added.
 */
#include "send/outgoing_message.h"

#include <gmime/gmime.h>

#include "core/os_error.h"
#include "fmt/format.h"
#include "mime/gmime_base.h"
#include "send/mailbox_parser.h"

namespace bridge {
namespace {

using gmime::GPtr;

// Adds one parsed mailbox; names are encoded as utf-8 words when not ASCII
// (GMime would otherwise pick the smallest charset).
void add_mailbox(InternetAddressList* list, const ParsedMailbox& m) {
  GPtr<InternetAddress> a(
      internet_address_mailbox_new(m.name ? m.name->c_str() : nullptr, m.address.c_str()));
  internet_address_set_charset(a.get(), "utf-8");
  // The list takes its own reference, so the one held by the GPtr can be dropped on return.
  internet_address_list_add(list, a.get());
}

// Parses each text into the list (and the envelope); `what` names the field.
Result<void, BridgeError> add_mailboxes(GMimeMessage* msg, GMimeAddressType type,
                                        const std::vector<std::string>& texts, const char* what,
                                        std::vector<std::string>* envelope) {
  // The list belongs to the message, so it is used here without a GPtr; releasing it would take it
  // away from its owner.
  InternetAddressList* list = g_mime_message_get_addresses(msg, type);
  for (const auto& text : texts) {
    auto m = parse_mailbox(text);
    if (!m) return fail(BridgeError::smtp(fmt::format("parse {}: {}", what, m.error())));
    // A Bcc recipient must reach the envelope but stay out of the headers, where the other
    // recipients would see it. Reply-To is the opposite case: it gets a header, and its null
    // envelope keeps it from being delivered to.
    if (type != GMIME_ADDRESS_TYPE_BCC) add_mailbox(list, *m);
    if (envelope) envelope->push_back(m->address);
  }
  return {};
}

// A text part holding the UTF-8 bytes as they are, with a 7-bit-safe encoding.
GMimeObject* text_part(const char* subtype, const std::string& text) {
  GMimePart* part = g_mime_part_new_with_type("text", subtype);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  GPtr<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  // The encoding is picked by scanning the content, so the content has to be set before this call.
  g_mime_part_set_content_encoding(
      part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
  return GMIME_OBJECT(part);
}

// Returns a new reference that the caller must own, as text_part does. The bytes are copied into
// the memory stream, so the caller's buffer may go once the part is built.
GMimeObject* attachment_part(const Attachment& a, const std::string& bytes) {
  GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
  GPtr<GMimeContentDisposition> disposition(g_mime_content_disposition_new());
  g_mime_content_disposition_set_disposition(disposition.get(), GMIME_DISPOSITION_ATTACHMENT);
  g_mime_content_disposition_set_parameter(disposition.get(), "filename", a.filename.c_str());
  GMimeParamList* params = g_mime_content_disposition_get_parameters(disposition.get());
  // The charset belongs to the single parameter, which exists only after the filename has been set
  // above.
  g_mime_param_set_charset(g_mime_param_list_get_parameter(params, "filename"), "utf-8");
  g_mime_object_set_content_disposition(GMIME_OBJECT(part), disposition.get());
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return GMIME_OBJECT(part);
}

// Needs at least one of text and html, as the last line reads html without a test when text is
// absent. In an alternative the later part is the preferred one, so HTML goes second.
GMimeObject* body_part(const OutgoingMessage& m) {
  if (m.text && m.html) {
    GMimeMultipart* alt = g_mime_multipart_new_with_subtype("alternative");
    GPtr<GMimeObject> plain(text_part("plain", *m.text));
    GPtr<GMimeObject> html(text_part("html", *m.html));
    g_mime_multipart_add(alt, plain.get());
    g_mime_multipart_add(alt, html.get());
    return GMIME_OBJECT(alt);
  }
  return m.text ? text_part("plain", *m.text) : text_part("html", *m.html);
}

}  // namespace

BResult<BuiltMessage> build_outgoing_message(const OutgoingMessage& m, std::time_t now) {
  gmime::ensure_initialised();
  GPtr<GMimeMessage> msg(g_mime_message_new(TRUE));
  BuiltMessage built;

  auto from = parse_mailbox(m.from);
  if (!from) return fail(BridgeError::smtp(fmt::format("parse from: {}", from.error())));
  add_mailbox(g_mime_message_get_from(msg.get()), *from);
  built.envelope.sender = from->address;
  g_mime_message_set_subject(msg.get(), m.subject.c_str(), "utf-8");

  // Addresses gather here in the order of the calls below, and duplicates stay: one address in
  // both To and Cc gives two entries.
  auto& rcpt = built.envelope.recipients;
  TRY_STATUS(add_mailboxes(msg.get(), GMIME_ADDRESS_TYPE_TO, m.to, "to", &rcpt));
  TRY_STATUS(add_mailboxes(msg.get(), GMIME_ADDRESS_TYPE_CC, m.cc, "cc", &rcpt));
  TRY_STATUS(add_mailboxes(msg.get(), GMIME_ADDRESS_TYPE_BCC, m.bcc, "bcc", &rcpt));
  if (m.reply_to)
    TRY_STATUS(add_mailboxes(msg.get(), GMIME_ADDRESS_TYPE_REPLY_TO, {*m.reply_to}, "reply-to",
                             nullptr));

  // This has to come before body_part, which would otherwise read an empty optional.
  if (!m.html && !m.text) return fail(BridgeError::smtp("message must have html or text body"));
  GPtr<GMimeObject> body(body_part(m));
  if (!m.attachments.empty()) {
    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), body.get());
    for (const auto& a : m.attachments) {
      auto bytes = read_file_bytes(a.path);
      if (!bytes) return fail(BridgeError::io(bytes.error()));
      GPtr<GMimeObject> part(attachment_part(a, *bytes));
      g_mime_multipart_add(mixed.get(), part.get());
    }
    // The multipart already holds its own reference to the old body, so reset drops only ours.
    // From here on body is the outer multipart, and the code below need not know whether there
    // were attachments.
    body.reset(GMIME_OBJECT(mixed.release()));
  }
  g_mime_message_set_mime_part(msg.get(), body.get());

  GPtr<GDateTime> date(g_date_time_new_from_unix_utc(static_cast<gint64>(now)));
  // GLib returns null for a time outside the years 1 to 9999.
  if (!date) return fail(BridgeError::smtp("build message: the clock is out of range"));
  g_mime_message_set_date(msg.get(), date.get());

  GPtr<GMimeFormatOptions> options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  g_mime_format_options_set_param_encoding_method(options.get(),
                                                  GMIME_PARAM_ENCODING_METHOD_RFC2231);
  // Written through a byte stream: a body may hold NUL bytes.
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_object_write_to_stream(GMIME_OBJECT(msg.get()), options.get(), out.get()) < 0)
    return fail(BridgeError::smtp("build message: the message could not be written"));
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  // The array still belongs to the stream, so the bytes are copied out before the stream is
  // released. The explicit length keeps NUL bytes that a C string copy would stop at.
  built.bytes.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  return built;
}

BResult<BuiltMessage> build_outgoing_message(const OutgoingMessage& message) {
  return build_outgoing_message(message, std::time(nullptr));
}

}  // namespace bridge
