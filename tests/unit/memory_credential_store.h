// An in-memory credential store for unit tests: keeps each entry as the UTF-16LE
// bytes the Windows store would hold, keyed by target name.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "secrets/credential_store.h"

namespace bridge::testing {

class MemoryCredentialStore final : public CredentialStore {
 public:
  std::map<std::string, std::string> blobs;  // target name to stored bytes
  // Targets whose every operation fails with this error (a store that refuses access).
  std::map<std::string, StoreError> failures;
  int reads = 0;

  // The secret under "{user}.{service}", or absent.
  std::optional<std::string> secret(const std::string& service, const std::string& user) const;
  void put(const std::string& service, const std::string& user, const std::string& secret);

 protected:
  StoreResult<std::string> read_secret(const CredentialEntry& entry) override;
  StoreResult<void> write_secret(const CredentialEntry& entry, const std::string& secret) override;
  StoreResult<void> remove_secret(const CredentialEntry& entry) override;
};

}  // namespace bridge::testing
