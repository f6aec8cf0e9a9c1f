/*
 * Builds SQLite files for tests: make_fixture_db writes the fixture schema plus extra SQL into a
 * new file, usually under a TempDir, and exec_sql can alter it later through a connection of its
 * own.
 */
#include "test_db.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_platform.h"

namespace bridge::testing {

TempDir::TempDir() : path_(make_temp_folder()) {}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string fixture_schema_sql() {
  std::ifstream in(std::string(BRIDGE_SOURCE_DIR) + "/tests/fixtures/schema.sql");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void exec_sql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // Copied before sqlite3_free releases it; closing comes before the throw, so errors leak no
  // connection.
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql failed: " + message);
}

std::string make_fixture_db(const std::filesystem::path& file, const std::string& extra_sql) {
  std::filesystem::create_directories(file.parent_path());
  exec_sql(file.string(), fixture_schema_sql() + "\n" + extra_sql);
  return file.string();
}

}  // namespace bridge::testing
