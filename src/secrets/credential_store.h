// The platform credential store behind one small interface: generic credentials
// named by (service, user name), target name "{user}.{service}". The limits and
// failure descriptions are those of the Windows Credential Manager, which the
// desktop client shares, whichever backend runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace bridge {

struct StoreError {
  enum class Kind {
    NoEntry,          // "No matching entry found in secure storage"
    NoStorageAccess,  // "Couldn't access platform secure storage: {}"
    PlatformFailure,  // "Platform secure storage failure: {}"
    BadEncoding,      // "Data is not UTF-8 encoded"
    TooLong,          // "Attribute '{}' is longer than platform limit of {} chars"
    Invalid,          // "Attribute {} is invalid: {}"
    Ambiguous,        // "Entry is matched by {} credentials: {}"
  };
  Kind kind;
  std::string description;  // the full text shown after "keyring get: " and the like

  bool no_entry() const { return kind == Kind::NoEntry; }

  static StoreError no_matching_entry();
  static StoreError no_storage_access(std::string_view detail);
  static StoreError platform_failure(std::string_view detail);
  static StoreError bad_encoding();
  static StoreError too_long(std::string_view attribute, size_t limit);
  static StoreError invalid(std::string_view attribute, std::string_view reason);
  static StoreError ambiguous(size_t count, std::string_view matches);
};

template <class T>
using StoreResult = Result<T, StoreError>;

// An opened entry: names checked against the store's limits.
struct CredentialEntry {
  std::string service;
  std::string user;
  std::string target;  // "{user}.{service}"
};

inline constexpr size_t kMaxUserBytes = 513;
inline constexpr size_t kMaxTargetBytes = 32767;
inline constexpr size_t kMaxAliasOrCommentBytes = 256;
inline constexpr size_t kMaxSecretBytes = 2560;  // as UTF-16, two bytes per code unit

// Checks the names and builds the target name; touches no store.
StoreResult<CredentialEntry> open_entry(std::string_view service, std::string_view user);

// The text as UTF-16 code units in little-endian byte order, no terminating zero.
std::string encode_utf16le(std::string_view text);
// The reverse; odd length or unpaired surrogates are BadEncoding.
StoreResult<std::string> decode_utf16le(std::string_view bytes);

// One backend. Callers use read/write/remove, which apply the shared limits first.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  StoreResult<std::string> read(const CredentialEntry& entry);
  // Fails with TooLong "password encoded as UTF-16" above 2560 bytes as UTF-16.
  StoreResult<void> write(const CredentialEntry& entry, const std::string& secret);
  StoreResult<void> remove(const CredentialEntry& entry);

 protected:
  virtual StoreResult<std::string> read_secret(const CredentialEntry& entry) = 0;
  virtual StoreResult<void> write_secret(const CredentialEntry& entry,
                                         const std::string& secret) = 0;
  virtual StoreResult<void> remove_secret(const CredentialEntry& entry) = 0;
};

// The comment written into new entries.
inline constexpr const char* kEntryComment = "parvel-bridge";

}  // namespace bridge
