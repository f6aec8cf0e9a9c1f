/*
 * Turns names and secrets into the forms the platform stores need and gives all failures one
 * wording. open_entry must come first: it checks the names and builds the target that read, write
 * and remove then pass to the backend's virtual methods. Only write adds a check of its own, on
 * the size of the secret. The UTF-16 functions hold no state.
 */
#include "secrets/credential_store.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "core/text.h"
#include "fmt/format.h"

namespace bridge {

StoreError StoreError::no_matching_entry() {
  return {Kind::NoEntry, "No matching entry found in secure storage"};
}
StoreError StoreError::no_storage_access(std::string_view detail) {
  return {Kind::NoStorageAccess, fmt::format("Couldn't access platform secure storage: {}", detail)};
}
StoreError StoreError::platform_failure(std::string_view detail) {
  return {Kind::PlatformFailure, fmt::format("Platform secure storage failure: {}", detail)};
}
StoreError StoreError::bad_encoding() { return {Kind::BadEncoding, "Data is not UTF-8 encoded"}; }
StoreError StoreError::too_long(std::string_view attribute, size_t limit) {
  return {Kind::TooLong,
          fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit)};
}
StoreError StoreError::invalid(std::string_view attribute, std::string_view reason) {
  return {Kind::Invalid, fmt::format("Attribute {} is invalid: {}", attribute, reason)};
}
StoreError StoreError::ambiguous(size_t count, std::string_view matches) {
  return {Kind::Ambiguous, fmt::format("Entry is matched by {} credentials: {}", count, matches)};
}

StoreResult<CredentialEntry> open_entry(std::string_view service, std::string_view user) {
  if (user.size() > kMaxUserBytes) return fail(StoreError::too_long("user", kMaxUserBytes));
  // User "imap.7" and service "parvel" give "imap.7.parvel".
  std::string target = fmt::format("{}.{}", user, service);
  if (target.empty()) return fail(StoreError::invalid("target", "cannot be empty"));
  if (target.size() > kMaxTargetBytes)
    return fail(StoreError::too_long("target", kMaxTargetBytes));
  return CredentialEntry{std::string(service), std::string(user), std::move(target)};
}

std::string encode_utf16le(std::string_view text) {
  // U8_NEXT gives a negative c for ill-formed bytes, which put would write as 0xFFFF, so the text
  // goes through lossy_utf8 first.
  std::string valid = lossy_utf8(text);
  const auto* s = reinterpret_cast<const uint8_t*>(valid.data());
  int32_t n = static_cast<int32_t>(valid.size());
  std::string out;
  auto put = [&out](uint16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U+1F600 becomes the units D83D and DE00, written as the bytes 3D D8 00 DE.
    if (c > 0xFFFF) {
      put(static_cast<uint16_t>(U16_LEAD(c)));
      put(static_cast<uint16_t>(U16_TRAIL(c)));
    } else {
      put(static_cast<uint16_t>(c));
    }
  }
  return out;
}

StoreResult<std::string> decode_utf16le(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return fail(StoreError::bad_encoding());
  auto unit = [&bytes](size_t k) {
    // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended into the other
    // half of the unit.
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * k]) |
                                 (static_cast<uint8_t>(bytes[2 * k + 1]) << 8));
  };
  size_t units = bytes.size() / 2;
  std::string out;
  for (size_t k = 0; k < units; ++k) {
    char32_t c = unit(k);
    if (U16_IS_LEAD(c)) {
      // The bound is tested first, so a lead surrogate in the last unit never reads past the end.
      if (k + 1 >= units || !U16_IS_TRAIL(unit(k + 1))) return fail(StoreError::bad_encoding());
      c = U16_GET_SUPPLEMENTARY(c, unit(k + 1));
      // The trail is already used up; without this step the next round would refuse it as
      // unpaired.
      ++k;
    } else if (U16_IS_TRAIL(c)) {
      return fail(StoreError::bad_encoding());
    }
    append_utf8(out, c);
  }
  return out;
}

StoreResult<std::string> CredentialStore::read(const CredentialEntry& entry) {
  return read_secret(entry);
}

StoreResult<void> CredentialStore::write(const CredentialEntry& entry, const std::string& secret) {
  // The limit counts UTF-16 bytes even for a backend that stores UTF-8: 1280 characters of one
  // unit each fit exactly, 1281 make 2562 bytes and are refused before the backend is called.
  if (encode_utf16le(secret).size() > kMaxSecretBytes)
    return fail(StoreError::too_long("password encoded as UTF-16", kMaxSecretBytes));
  return write_secret(entry, secret);
}

StoreResult<void> CredentialStore::remove(const CredentialEntry& entry) {
  return remove_secret(entry);
}

}  // namespace bridge
