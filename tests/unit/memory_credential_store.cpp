/*
 * Keeps secrets as UTF-16LE bytes in one map that both the test-facing pair secret and put and the
 * base class's overrides use, so either side sees what the other stored.
 */
#include "memory_credential_store.h"

namespace bridge::testing {

// Goes straight to the map: neither failures nor reads is touched, and bytes that do not decode
// count as absent too.
std::optional<std::string> MemoryCredentialStore::secret(const std::string& service,
                                                         const std::string& user) const {
  auto it = blobs.find(user + "." + service);
  if (it == blobs.end()) return std::nullopt;
  auto text = decode_utf16le(it->second);
  if (!text) return std::nullopt;
  return *text;
}

void MemoryCredentialStore::put(const std::string& service, const std::string& user,
                                const std::string& secret) {
  blobs[user + "." + service] = encode_utf16le(secret);
}

StoreResult<std::string> MemoryCredentialStore::read_secret(const CredentialEntry& entry) {
  // Counted before the failure check, so refused and missing lookups count as well.
  ++reads;
  if (auto f = failures.find(entry.target); f != failures.end()) return fail(f->second);
  auto it = blobs.find(entry.target);
  if (it == blobs.end()) return fail(StoreError::no_matching_entry());
  return decode_utf16le(it->second);
}

StoreResult<void> MemoryCredentialStore::write_secret(const CredentialEntry& entry,
                                                      const std::string& secret) {
  if (auto f = failures.find(entry.target); f != failures.end()) return fail(f->second);
  blobs[entry.target] = encode_utf16le(secret);
  return {};
}

StoreResult<void> MemoryCredentialStore::remove_secret(const CredentialEntry& entry) {
  if (auto f = failures.find(entry.target); f != failures.end()) return fail(f->second);
  // erase returns the number of entries removed, so 0 means the target was absent.
  if (blobs.erase(entry.target) == 0) return fail(StoreError::no_matching_entry());
  return {};
}

}  // namespace bridge::testing
