#include "mime/gmime_support.h"

#include <mutex>

#include "core/text.h"
#include "mime/charset.h"

namespace bridge::gmime {
namespace {

void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Writes into a byte array that the stream owns; the caller copies it out.
struct MemorySink {
  GByteArray* array = g_byte_array_new();
  GPtr<GMimeStream> stream{g_mime_stream_mem_new_with_byte_array(array)};
  std::string take() const {
    return std::string(reinterpret_cast<const char*>(array->data), array->len);
  }
};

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

size_t decoded_byte_count(GMimeObject* object, bool crlf) {
  GPtr<GMimeStream> counter(g_mime_stream_null_new());
  write_content(object, counter.get(), crlf);
  return GMIME_STREAM_NULL(counter.get())->written;
}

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
