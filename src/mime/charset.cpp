#include "mime/charset.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <vector>

#include "core/text.h"
#include "mime/gmime_support.h"

namespace bridge {
namespace {

bool reads_as_utf8(std::string_view charset) {
  std::string c = ascii_lower(charset);
  return c.empty() || c == "utf-8" || c == "utf8" || c == "us-ascii" || c == "ascii" ||
         c == "ansi_x3.4-1968" || c == "unicode-1-1-utf-8";
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string text_to_utf8(std::string_view bytes, std::string_view charset) {
  if (reads_as_utf8(charset)) return lossy_utf8(bytes);
  gmime::ensure_initialised();
  std::string name(charset);
  iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(bytes);

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::vector<char> buffer(64 * 1024);
  auto* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (true) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    size_t rc = in_left > 0 ? iconv(cd, &in, &in_left, &dst, &dst_left)
                            : iconv(cd, nullptr, nullptr, &dst, &dst_left);
    int err = errno;
    out.append(buffer.data(), static_cast<size_t>(dst - buffer.data()));
    if (rc != static_cast<size_t>(-1)) {
      if (in_left == 0) {
        // Flush any shift state, then stop.
        dst = buffer.data();
        dst_left = buffer.size();
        iconv(cd, nullptr, nullptr, &dst, &dst_left);
        out.append(buffer.data(), static_cast<size_t>(dst - buffer.data()));
        break;
      }
      continue;
    }
    if (err == E2BIG) continue;
    // An invalid sequence: one replacement, skip one byte, go on. An
    // incomplete one at the end: one replacement and stop.
    out.append(kReplacement);
    if (err == EINVAL || in_left <= 1) break;
    ++in;
    --in_left;
  }
  g_mime_iconv_close(cd);
  // iconv writes UTF-8, but a converter may pass through stray bytes.
  return lossy_utf8(out);
}

}  // namespace bridge
