// A client database for one test: a real SQLite file from the fixture schema,
// opened through the program's own connection.
#pragma once

#include <string>

#include "store/app_db.h"
#include "test_db.h"

namespace bridge::testing {

struct FixtureDb {
  TempDir dir;
  std::string path;
  AppDb db;
  explicit FixtureDb(const std::string& extra_sql = "")
      : path(make_fixture_db(dir.path() / "parvel.db", extra_sql)),
        db(std::move(*open_app_db(path))) {}
  // Runs SQL through a separate connection, as the desktop client would.
  void exec(const std::string& sql) const { exec_sql(path, sql); }
};

}  // namespace bridge::testing
