// The one read-write connection to the client's database, and a thin RAII
// layer over SQLite's statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace bridge {

class AppDb;

// One prepared statement; finalized when it goes out of scope.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  // Positional parameters are numbered from 1 (?1, ?2, ...).
  Status bind_int(int index, int64_t value);
  Status bind_text(int index, std::string_view value);
  Status bind_null(int index);
  Status bind_opt_text(int index, const std::optional<std::string>& value);

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Runs a writing statement once; a statement that returns rows is a failure.
  Status run();

  int column_count() const;
  int column_type(int index) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
  int64_t column_int(int index) const;
  double column_double(int index) const;
  std::string column_bytes(int index) const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class AppDb;
  Stmt(AppDb& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  Status check(int rc);
  AppDb* db_;
  sqlite3_stmt* stmt_;
};

class AppDb {
 public:
  AppDb(AppDb&& other) noexcept;
  AppDb& operator=(AppDb&& other) noexcept;
  AppDb(const AppDb&) = delete;
  ~AppDb();

  Result<Stmt> prepare(std::string_view sql);
  // Runs statements as a batch, without parameters ("BEGIN IMMEDIATE", "COMMIT").
  Status exec(std::string_view sql);
  // SQLite's message for the last failure, or a text naming the result code.
  std::string error_text(int rc) const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }

 private:
  friend Result<AppDb> open_app_db(const std::string& path);
  explicit AppDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Opens the database in place, read-write, URI names allowed, never creating it.
Result<AppDb> open_app_db(const std::string& path);

// Lenient integer reading: NULL, blobs and texts that are not integers (parse_integer_text)
// give absent.
Result<std::optional<int64_t>> lenient_integer_column(const Stmt& row, int index);
// Any stored value as text (numbers in decimal); NULL gives absent.
Result<std::optional<std::string>> optional_text_column(const Stmt& row, int index);

bool table_exists(AppDb& db, std::string_view name);
std::optional<std::string> special_folder(AppDb& db, int64_t account_id,
                                          std::string_view special_use);

extern const char* const kOldSchemaMessage;
Status require_current_schema(AppDb& db);

// The only way the account set-up is changed: schema check, BEGIN IMMEDIATE,
// the change, one account_changes row per touched address, COMMIT.
Status journalled_change(AppDb& db, const std::function<Status(AppDb&)>& change,
                         const std::vector<std::string>& touched_emails);

}  // namespace bridge
