// A client database with a few accounts and an in-memory credential store, lent
// to the account-change actions through a real StoreContext, and plain-SQL looks
// at the file beside it.
#pragma once

#include <string>
#include <vector>

#include "memory_credential_store.h"
#include "store/store_context.h"
#include "test_db.h"

namespace bridge::testing {

// Accounts 1 (Ada, two send-as addresses, saved mail), 2 (Bob) and 3 (Cy).
extern const char* const kEditSeedSql;

struct EditDb {
  TempDir dir;
  std::string path;
  AppDb db;
  MemoryCredentialStore credentials;
  StoreContext ctx;
  // Seed SQL runs after the fixture schema; extra SQL after the seed.
  explicit EditDb(const std::string& extra_sql = "", const std::string& seed_sql = kEditSeedSql);

  // The database file's bytes, to prove nothing was written.
  std::string file_bytes() const;
  // Rows of a query through a second connection, each "col|col" with NULL for null.
  std::vector<std::string> rows(const std::string& sql) const;
  std::string one(const std::string& sql) const;  // the single value of a query
};

// Seconds since 1970, as unixepoch() gives them.
long long now_seconds();

}  // namespace bridge::testing
