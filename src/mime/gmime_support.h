// Private helpers of the mime/ module around the GMime C library. Only
// mime/*.cpp include this header; everything else sees the module's own types.
#pragma once

#include <gmime/gmime.h>

#include <optional>
#include <string>
#include <string_view>

#include "mime/gmime_base.h"

namespace bridge::gmime {

// Takes a GLib-allocated string: copies it as valid UTF-8 and frees it.
std::optional<std::string> take_text(char* text);
// Copies a borrowed C string as valid UTF-8; none for NULL.
std::optional<std::string> copy_text(const char* text);

// A seekable stream that reads the bytes where they lie, without copying them:
// the bytes must outlive the stream and every substream of it (the parts of a
// message parsed from it).
GMimeStream* new_view_stream(std::string_view bytes);

// The unfolded raw value of the last header of that name (ASCII case
// ignored), as bytes; none when the object has no such header.
std::optional<std::string> last_header_raw(GMimeObject* object, std::string_view name);

// The content after transfer decoding (a part), the serialised message (an
// attached message, its lines ended with CRLF when crlf), or nothing (a multipart).
std::string decoded_bytes(GMimeObject* object, bool crlf = false);
// The byte count of decoded_bytes without holding the content.
size_t decoded_byte_count(GMimeObject* object, bool crlf = false);

// Decoded content of a text part converted to UTF-8 from its declared charset.
std::string decoded_text(GMimeObject* object);

// Lower-cased "type/subtype" as the parser reads the part (text/plain by default).
std::string media_type(GMimeObject* object);

}  // namespace bridge::gmime
