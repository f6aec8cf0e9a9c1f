// Real SQLite files built from the fixture schema, for unit tests.
#pragma once

#include <filesystem>
#include <string>

namespace bridge::testing {

// A temporary folder removed when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The fixture schema's SQL text.
std::string fixture_schema_sql();

// Creates a database file from the fixture schema plus extra SQL; returns its path.
std::string make_fixture_db(const std::filesystem::path& file, const std::string& extra_sql = "");

// Runs SQL on a database file through a separate connection.
void exec_sql(const std::string& db_path, const std::string& sql);

}  // namespace bridge::testing
