/*
 * Gives edit tests a seeded database in a temporary directory, opened through the program's own
 * open_app_db and bundled into a context. Tests make their edits through that context, then check
 * the result with plain SQL or the raw file bytes. Setup and query failures throw, so a broken
 * fixture cannot pass for an empty result.
 */
#include "edit_fixture.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

#include "core/os_error.h"
#include "store/app_db.h"

namespace bridge::testing {
namespace {

AppDb open_or_throw(const std::string& path) {
  auto db = open_app_db(path);
  if (!db) throw std::runtime_error(db.error());
  return std::move(*db);
}

}  // namespace

// Rows that others refer to come first. The mixed-case addresses, NULL columns and gaps in
// sort_order are there for tests to rely on, and uid 1 occurs in two accounts, so a uid alone does
// not identify a message.
const char* const kEditSeedSql = R"sql(
INSERT INTO accounts (id, email, display_name, color, imap_host, signature_html, sort_order)
  VALUES (1, 'Ada@Example.com', 'Ada', '#112233', 'imap.example.com', '<p>Ada</p>', 1),
         (2, 'bob@example.org', NULL, NULL, 'imap.example.org', NULL, 2),
         (3, 'cy@example.net', 'Cy', '#abcdef', 'imap.example.net', NULL, 3);
INSERT INTO account_identities (account_id, email, display_name, signature_html, sort_order)
  VALUES (1, 'Sales@Example.com', 'Sales', '<p>S</p>', 4),
         (1, 'help@example.com', NULL, NULL, 7);
INSERT INTO folders (id, account_id, path, special_use) VALUES (10, 1, 'INBOX', NULL),
  (11, 1, 'Sent', 'sent'), (20, 2, 'INBOX', NULL);
INSERT INTO messages (account_id, folder_id, uid, subject) VALUES (1, 10, 1, 'a'),
  (1, 10, 2, 'b'), (1, 11, 3, 'c'), (2, 20, 1, 'd');
)sql";

// Each member uses earlier ones (path needs dir, db needs path, ctx needs db), so the class must
// declare them in this order. The extra SQL runs after the seed and can change its rows.
EditDb::EditDb(const std::string& extra_sql, const std::string& seed_sql)
    : path(make_fixture_db(dir.path() / "parvel.db", seed_sql + "\n" + extra_sql)),
      db(open_or_throw(path)),
      ctx{db, credentials} {}

std::string EditDb::file_bytes() const {
  auto bytes = read_file_bytes(path);
  if (!bytes) throw std::runtime_error(bytes.error());
  return *bytes;
}

std::vector<std::string> EditDb::rows(const std::string& sql) const {
  // A separate read-only connection, hiding the member of the same name, sees what was committed
  // and not what an open transaction still holds.
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    // Copied before the close, which frees SQLite's own message buffer.
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(message);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) row += "|";
      const auto* text = sqlite3_column_text(stmt, i);
      // Columns are joined with "|", so 'a' and a NULL give "a|NULL". The text 'NULL' looks the
      // same as a real NULL, while an empty string stays empty.
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

std::string EditDb::one(const std::string& sql) const {
  auto r = rows(sql);
  if (r.size() != 1) throw std::runtime_error("expected one row from " + sql);
  return r[0];
}

// The fine-grained clock SQLite reads too: time() may use a coarse clock that lags
// behind unixepoch() for a few milliseconds after a second begins.
long long now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace bridge::testing
