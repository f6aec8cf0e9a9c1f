/*
 * Turns GMime objects into plain C++ values: header text, decoded content, byte counts and media
 * types. Content goes through write_content, which sends it to the stream the caller passes: a
 * memory sink to keep the bytes, or a null stream to count them. A read-only stream over borrowed
 * bytes lets a message be parsed without a copy, and base64 parts can then be sized from those
 * bytes directly. ensure_initialised has to come before other GMime work.
 */
#include "mime/gmime_support.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/text.h"
#include "mime/charset.h"

namespace bridge::gmime {
namespace {

void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) noexcept {}

// Writes into a byte array that the stream owns; the caller copies it out.
struct MemorySink {
  // Declared before stream, because members are initialised in this order and the stream is built
  // around the array.
  GByteArray* array = g_byte_array_new();
  GPtr<GMimeStream> stream{g_mime_stream_mem_new_with_byte_array(array)};
  std::string take() const {
    return std::string(reinterpret_cast<const char*>(array->data), array->len);
  }
};

// --- the view stream ---
// Bounds as GMime's own memory stream keeps them: bound_end -1 means the end of the bytes.
// GMime calls these functions from its C code: none of them may throw.

struct ViewStream {
  // Has to stay the first member: GObject and as_view rely on the stream and its parent having the
  // same address.
  GMimeStream parent;
  const char* data;
  gint64 size;
};

struct ViewStreamClass {
  GMimeStreamClass parent_class;
};

ViewStream* as_view(GMimeStream* stream) { return reinterpret_cast<ViewStream*>(stream); }

// Over 10 bytes, a bound_end of 5 ends the stream at 5, and -1 ends it at 10.
gint64 view_end(GMimeStream* stream) {
  return stream->bound_end != -1 ? stream->bound_end : as_view(stream)->size;
}

// Copies no further than the end: with 3 bytes left and len 10 it returns 3, and at the end 0. A
// position already past the end is an error.
ssize_t view_read(GMimeStream* stream, char* buf, size_t len) noexcept {
  gint64 n = std::min(view_end(stream) - stream->position, static_cast<gint64>(len));
  if (n < 0) {
    errno = EINVAL;
    return -1;
  }
  std::memcpy(buf, as_view(stream)->data + stream->position, static_cast<size_t>(n));
  stream->position += n;
  return static_cast<ssize_t>(n);
}

ssize_t view_write(GMimeStream*, const char*, size_t) noexcept {
  errno = EBADF;
  return -1;
}

int view_flush(GMimeStream*) noexcept { return 0; }
int view_close(GMimeStream*) noexcept { return 0; }
gboolean view_eos(GMimeStream* stream) noexcept { return stream->position >= view_end(stream); }
// Nothing to do here: g_mime_stream_reset moves the position back to the start bound itself once
// this returns 0.
int view_reset(GMimeStream*) noexcept { return 0; }
gint64 view_tell(GMimeStream* stream) noexcept { return stream->position; }
gint64 view_length(GMimeStream* stream) noexcept { return view_end(stream) - stream->bound_start; }

// Positions count from the start of the whole bytes, not from bound_start. A target outside the
// bounds fails and leaves the position as it was.
gint64 view_seek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) noexcept {
  gint64 real = whence == GMIME_STREAM_SEEK_SET   ? offset
                : whence == GMIME_STREAM_SEEK_END ? view_end(stream) + offset
                                                  : stream->position + offset;
  if (real < stream->bound_start || real > view_end(stream)) {
    errno = EINVAL;
    return -1;
  }
  stream->position = real;
  return real;
}

GType view_stream_type();

// The substream shares the data pointer and takes no reference to the parent stream, so it depends
// on the borrowed bytes alone.
GMimeStream* view_substream(GMimeStream* stream, gint64 start, gint64 end) noexcept {
  auto* sub = static_cast<ViewStream*>(g_object_new(view_stream_type(), nullptr));
  sub->data = as_view(stream)->data;
  sub->size = as_view(stream)->size;
  g_mime_stream_construct(&sub->parent, start, end);
  return &sub->parent;
}

void view_class_init(gpointer klass, gpointer) noexcept {
  auto* c = static_cast<GMimeStreamClass*>(klass);
  c->read = view_read;
  c->write = view_write;
  c->flush = view_flush;
  c->close = view_close;
  c->eos = view_eos;
  c->reset = view_reset;
  c->seek = view_seek;
  c->tell = view_tell;
  c->length = view_length;
  c->substream = view_substream;
}

GType view_stream_type() {
  // GObject accepts a type name once per process; the static's initialiser runs once even when
  // threads arrive together.
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(ViewStreamClass);
    info.class_init = view_class_init;
    info.instance_size = sizeof(ViewStream);
    return g_type_register_static(GMIME_TYPE_STREAM, "BridgeViewStream", &info, GTypeFlags{});
  }();
  return type;
}

bool in_base64_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The bytes of the base64 alphabet in p[0, n) before the first "=" (which sets
// padded), 16 at a time in one pass: a large attachment is tens of megabytes.
uint64_t alphabet_count(const unsigned char* p, size_t n, bool& padded) {
  using Lanes = unsigned char __attribute__((vector_size(16)));
  uint64_t total = 0;
  size_t i = 0;
  while (n - i >= sizeof(Lanes) && !padded) {
    Lanes counts{};  // up to 255 per lane
    // A lane is one byte and grows by at most 1 a round, so it is added to total after 255 rounds,
    // before it could wrap.
    for (int round = 0; round < 255 && n - i >= sizeof(Lanes); ++round, i += sizeof(Lanes)) {
      Lanes c;
      std::memcpy(&c, p + i, sizeof c);
      auto pad = c == '=';
      uint64_t any[2];
      std::memcpy(any, &pad, sizeof any);
      if (any[0] | any[1]) {
        padded = true;  // the rest of this block byte by byte, below
        break;
      }
      // Unsigned lanes let one comparison test a range, as smaller values wrap round: '@' | 0x20
      // is 0x60, and minus 'a' that is 255, not below 26.
      auto in = ((c | 0x20) - 'a' < 26) | (c - '0' < 10) | (c == '+') | (c == '/');  // -1 or 0
      counts -= reinterpret_cast<Lanes&>(in);
    }
    for (size_t k = 0; k < sizeof(Lanes); ++k) total += counts[k];
  }
  // Cleared so that the loop also runs for the block that held the "=", which was not counted
  // above; it stops at that "=".
  for (padded = false; i < n && !padded; ++i) {
    padded = p[i] == '=';
    total += in_base64_alphabet(p[i]);
  }
  return total;
}

// What GMime's base64 decoder writes for the stream's bytes, counted without
// decoding: every alphabet character before the first "=" carries 6 bits, each
// quartet 3 bytes, and a "=" after 2 or 3 characters of a quartet ends the data
// with 1 or 2 bytes more; any other byte is skipped.
size_t base64_decoded_count(GMimeStream* encoded) {
  uint64_t chars = 0;
  bool ended = false;
  auto count = [&](const char* bytes, size_t n) {
    chars += alphabet_count(reinterpret_cast<const unsigned char*>(bytes), n, ended);
  };
  if (G_TYPE_CHECK_INSTANCE_TYPE(encoded, view_stream_type())) {
    // Counted where the bytes lie.
    gint64 start = encoded->bound_start;
    count(as_view(encoded)->data + start, static_cast<size_t>(view_end(encoded) - start));
  } else {
    std::array<char, 64 * 1024> buf;
    // Rewound before and after, so that a later decode finds the content at its start.
    g_mime_stream_reset(encoded);
    while (!ended) {
      ssize_t n = g_mime_stream_read(encoded, buf.data(), buf.size());
      if (n <= 0) break;
      count(buf.data(), static_cast<size_t>(n));
    }
    g_mime_stream_reset(encoded);
  }
  uint64_t rest = chars % 4;
  // With a "=", 6 characters give 3 + 1 = 4 bytes and 7 give 3 + 2 = 5. Without one, characters
  // beyond the last full quartet add nothing.
  return static_cast<size_t>(chars / 4 * 3 + (ended && rest > 1 ? rest - 1 : 0));
}

// Only an attached message heeds crlf, since it is serialised anew; a part's content is just
// decoded. Missing content and multiparts write nothing.
ssize_t write_content(GMimeObject* object, GMimeStream* sink, bool crlf) {
  if (GMIME_IS_PART(object)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    return content ? g_mime_data_wrapper_write_to_stream(content, sink) : 0;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (!message) return 0;
    GPtr<GMimeFormatOptions> options(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(
        options.get(), crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    return g_mime_object_write_to_stream(GMIME_OBJECT(message), options.get(), sink);
  }
  return 0;
}

}  // namespace

void ensure_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    // G_LOG_LEVEL_ERROR is left out of the mask, so GLib's fatal messages keep their default
    // handling.
    g_log_set_handler("gmime", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR),
                      drop_log_message, nullptr);
  });
}

std::optional<std::string> take_text(char* text) {
  GPtr<char> owned(text);
  if (!owned) return std::nullopt;
  return lossy_utf8(owned.get());
}

std::optional<std::string> copy_text(const char* text) {
  if (!text) return std::nullopt;
  return lossy_utf8(text);
}

std::optional<std::string> last_header_raw(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (!list) return std::nullopt;
  // Runs from the end so that the last of several equal names wins. A header without a raw value
  // gives an empty text, not none.
  for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* header_name = header ? g_mime_header_get_name(header) : nullptr;
    if (!header_name || !ascii_iequals(header_name, name)) continue;
    const char* raw = g_mime_header_get_raw_value(header);
    if (!raw) return std::string();
    GPtr<char> unfolded(g_mime_utils_header_unfold(raw));
    return std::string(unfolded ? unfolded.get() : "");
  }
  return std::nullopt;
}

std::string decoded_bytes(GMimeObject* object, bool crlf) {
  MemorySink sink;
  write_content(object, sink.stream.get(), crlf);
  return sink.take();
}

GMimeStream* new_view_stream(std::string_view bytes) {
  auto* stream = static_cast<ViewStream*>(g_object_new(view_stream_type(), nullptr));
  stream->data = bytes.data();
  stream->size = static_cast<gint64>(bytes.size());
  g_mime_stream_construct(&stream->parent, 0, -1);
  return &stream->parent;
}

// Base64 is counted from its encoded form to spare decoding a large attachment; the rest is
// written to a null stream that tallies the bytes. Both ways must agree with decoded_bytes.
size_t decoded_byte_count(GMimeObject* object, bool crlf) {
  if (GMIME_IS_PART(object)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    GMimeStream* encoded = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (encoded && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64)
      return base64_decoded_count(encoded);
  }
  GPtr<GMimeStream> counter(g_mime_stream_null_new());
  write_content(object, counter.get(), crlf);
  return GMIME_STREAM_NULL(counter.get())->written;
}

// A missing charset is passed on as empty, which text_to_utf8 reads as UTF-8.
std::string decoded_text(GMimeObject* object) {
  const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
  return text_to_utf8(decoded_bytes(object), charset ? charset : "");
}

std::string media_type(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return "text/plain";
  const char* media = g_mime_content_type_get_media_type(type);
  const char* sub = g_mime_content_type_get_media_subtype(type);
  return ascii_lower(std::string(media ? media : "") + "/" + (sub ? sub : ""));
}

}  // namespace bridge::gmime
