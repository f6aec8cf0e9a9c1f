#include "store/app_db.h"

#include <cmath>

#include "core/text.h"
#include "fmt/format.h"

namespace bridge {

const char* const kOldSchemaMessage =
    "this Parvel database is from an older version of the app. Open Parvel once so it can "
    "update it, then try again";

// Clearing the source leaves one owner, so the statement is finalized once.
Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// The message comes from the connection through db_, so the AppDb must outlive the statement and
// must not be moved while one is in use.
Status Stmt::check(int rc) {
  if (rc == SQLITE_OK) return {};
  return fail(db_->error_text(rc));
}

Status Stmt::bind_int(int index, int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

Status Stmt::bind_text(int index, std::string_view value) {
  // A null pointer would bind SQL NULL; an empty text must stay an empty text.
  const char* data = value.data() ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
  // before the statement is stepped.
  return check(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Stmt::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

// Absent is stored as NULL and an empty string as empty text, so the two stay distinct in the
// database.
Status Stmt::bind_opt_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_->error_text(rc));
}

Status Stmt::run() {
  TRY(bool row, step());
  if (row) return fail("a writing statement returned rows");
  return {};
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }
int Stmt::column_type(int index) const { return sqlite3_column_type(stmt_, index); }
int64_t Stmt::column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
double Stmt::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

// The pointer is fetched before the length, the order SQLite asks for, since fetching can convert
// the value. The bytes are copied because the pointer lasts only until the next step or
// conversion. NULL and an empty value both give an empty string; column_type tells them apart.
std::string Stmt::column_bytes(int index) const {
  const void* p = sqlite3_column_blob(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  if (!p || n <= 0) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

AppDb::AppDb(AppDb&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

AppDb& AppDb::operator=(AppDb&& other) noexcept {
  if (this != &other) {
    // sqlite3_close_v2 puts off the real close while statements are still open.
    if (db_) sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

AppDb::~AppDb() {
  if (db_) sqlite3_close_v2(db_);
}

// The connection's message is used only when it belongs to rc, by the full code or else by the low
// byte. For rc 5 with an extended code of 517 the low bytes are both 5, so the message fits.
// Otherwise the text is made from rc itself.
std::string AppDb::error_text(int rc) const {
  const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
  if (msg && *msg && sqlite3_extended_errcode(db_) == rc) return msg;
  if (msg && *msg && (sqlite3_extended_errcode(db_) & 0xFF) == (rc & 0xFF)) return msg;
  return fmt::format("Error code {}: {}", rc, sqlite3_errstr(rc));
}

// The length is passed along, so the SQL needs no terminating zero. Only the first statement in
// the text is compiled.
Result<Stmt> AppDb::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(error_text(rc));
  }
  // Empty or comment-only SQL compiles without an error but yields no statement.
  if (!stmt) return fail("Invalid query: no statement");
  return Stmt(*this, stmt);
}

Status AppDb::exec(std::string_view sql) {
  // sqlite3_exec needs a zero-terminated string, which a string_view does not promise.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(error_text(rc));
  return {};
}

bool AppDb::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

Result<AppDb> open_app_db(const std::string& path) {
  // The path comes from the command line or the environment: its control
  // characters are escaped where it enters an error.
  if (path.find('\0') != std::string::npos || !is_valid_utf8(path))
    return fail(escape_control_characters(
        fmt::format("open {}: {}", lossy_utf8(path), "path is not valid Unicode")));
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI;
#ifdef SQLITE_OPEN_EXRESCODE
  flags |= SQLITE_OPEN_EXRESCODE;
#endif
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  AppDb db(raw);
  if (rc != SQLITE_OK) {
    std::string detail = raw ? db.error_text(rc) : std::string(sqlite3_errstr(rc));
    if ((rc & 0xFF) == SQLITE_CANTOPEN) detail += ": " + path;
    return fail(escape_control_characters(fmt::format("open {}: {}", path, detail)));
  }
#ifndef SQLITE_OPEN_EXRESCODE
  sqlite3_extended_result_codes(raw, 1);
#endif
  rc = sqlite3_busy_timeout(raw, 15000);
  if (rc != SQLITE_OK) return fail(fmt::format("busy_timeout: {}", db.error_text(rc)));
  return db;
}

namespace {

// SQLite leaves reading a column out of range undefined, so the index is checked first.
Status check_index(const Stmt& row, int index) {
  if (index < 0 || index >= row.column_count())
    return fail(fmt::format("Invalid column index: {}", index));
  return {};
}

}  // namespace

Result<std::optional<int64_t>> lenient_integer_column(const Stmt& row, int index) {
  TRY_STATUS(check_index(row, index));
  switch (row.column_type(index)) {
    case SQLITE_NULL: return std::optional<int64_t>();
    case SQLITE_INTEGER: return std::optional<int64_t>(row.column_int(index));
    case SQLITE_FLOAT: {
      double v = row.column_double(index);
      if (std::isnan(v)) return std::optional<int64_t>(0);
      // Casting a double outside the int64 range is undefined in C++, so such values are clamped.
      // The constant rounds to 2^63, which is why the test is >=. Within range the fraction is
      // dropped: -2.7 gives -2.
      if (v >= 9223372036854775807.0) return std::optional<int64_t>(INT64_MAX);
      if (v <= -9223372036854775808.0) return std::optional<int64_t>(INT64_MIN);
      return std::optional<int64_t>(static_cast<int64_t>(v));
    }
    case SQLITE_TEXT:
      return parse_integer_text(lossy_utf8(row.column_bytes(index)));
    default: return std::optional<int64_t>();
  }
}

Result<std::optional<std::string>> optional_text_column(const Stmt& row, int index) {
  TRY_STATUS(check_index(row, index));
  switch (row.column_type(index)) {
    case SQLITE_NULL: return std::optional<std::string>();
    case SQLITE_INTEGER: return std::optional<std::string>(std::to_string(row.column_int(index)));
    case SQLITE_FLOAT:
      return std::optional<std::string>(shortest_decimal(row.column_double(index)));
    default: return std::optional<std::string>(lossy_utf8(row.column_bytes(index)));
  }
}

// A failed query also reads as no such table, which makes require_current_schema refuse the write.
bool table_exists(AppDb& db, std::string_view name) {
  auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt) return false;
  if (!stmt->bind_text(1, name)) return false;
  auto row = stmt->step();
  return row && *row;
}

// Absent stands for no matching row, a NULL path or a failed query. With several matches, which
// one is returned is not defined.
std::optional<std::string> special_folder(AppDb& db, int64_t account_id,
                                          std::string_view special_use) {
  auto stmt = db.prepare(
      "SELECT path FROM folders WHERE account_id = ?1 AND special_use = ?2 LIMIT 1");
  if (!stmt) return std::nullopt;
  if (!stmt->bind_int(1, account_id) || !stmt->bind_text(2, special_use)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto path = optional_text_column(*stmt, 0);
  if (!path) return std::nullopt;
  return *path;
}

Status require_current_schema(AppDb& db) {
  if (!table_exists(db, "account_changes") || !table_exists(db, "account_identities"))
    return fail(kOldSchemaMessage);
  return {};
}

// The change must use the connection it is given and must not begin or commit itself. The schema
// is checked before BEGIN, so a refusal takes no lock.
Status journalled_change(AppDb& db, const std::function<Status(AppDb&)>& change,
                         const std::vector<std::string>& touched_emails) {
  TRY_STATUS(require_current_schema(db));
  // IMMEDIATE takes the write lock now, so what the change reads cannot be altered by another
  // connection before the commit.
  TRY_STATUS(db.exec("BEGIN IMMEDIATE"));
  // A lambda of its own, so that an early return from TRY lands in outcome and cannot skip the
  // rollback.
  auto body = [&]() -> Status {
    TRY_STATUS(change(db));
    for (const auto& email : touched_emails) {
      TRY(auto stmt, db.prepare("INSERT INTO account_changes (email) VALUES (?1)"));
      TRY_STATUS(stmt.bind_text(1, email));
      TRY_STATUS(stmt.run());
    }
    return {};
  };
  Status outcome = body();
  // The rollback's own result is dropped so the caller sees the error that caused it.
  if (!outcome) {
    (void)db.exec("ROLLBACK");
    return outcome;
  }
  Status committed = db.exec("COMMIT");
  if (!committed) {
    // A failed COMMIT can leave the transaction open; never stay inside it.
    if (db.in_transaction()) (void)db.exec("ROLLBACK");
    return committed;
  }
  return {};
}

}  // namespace bridge
