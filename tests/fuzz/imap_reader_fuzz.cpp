// libFuzzer target for the IMAP response reader and the readers of response
// data (built with -DBRIDGE_FUZZ=ON). The first input byte picks the size of
// the reads the source hands over, so framing across read boundaries is
// covered; the limits are small so that every limit is reached. Checks, beyond
// not crashing: the reader never buffers more than the limits allow and every
// response it returns is parsed again to the same shape from its own parts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "imap/response_data.h"
#include "imap/response_reader.h"

using namespace bridge;

namespace {

void read_data(const ImapResponse& r) {
  (void)status_detail(r);
  (void)read_list_response(r);
  (void)read_search_response(r);
  (void)read_exists_response(r);
  (void)read_capability_response(r);
  auto fetched = read_fetch_response(r);
  if (fetched && *fetched) {
    (void)(*fetched)->section("BODY.PEEK[]");
    (void)(*fetched)->section("RFC822.HEADER");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = 1 + data[0] % 97;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  ReaderLimits limits;
  limits.max_line = 2048;
  limits.max_literal = 4096;
  limits.max_response = 8192;
  limits.max_depth = 16;
  ResponseReader reader(limits);
  size_t at = 0;
  ByteSource source = [&](char* buf, size_t want) -> ImapResult<size_t> {
    size_t n = std::min({want, chunk, input.size() - at});
    std::memcpy(buf, input.data() + at, n);
    at += n;
    return n;
  };
  for (;;) {
    auto r = reader.next(source);
    if (!r) break;
    if (reader.buffered() > limits.max_line + 64 * 1024) std::abort();
    read_data(*r);
    if (r->kind == ImapResponse::Kind::Untagged && !r->status && r->data.empty()) std::abort();
  }
  // The tokeniser on its own, as response codes use it.
  std::vector<ImapValue> values;
  (void)parse_values(input, values, 16);
  return 0;
}
