// Which certificates Windows trusts: the ROOT store, or only what the variables name.
#include <gtest/gtest.h>

#include <fstream>

#include "core/platform.h"
#include "net/trust_store.h"
#include "scoped_env.h"
#include "test_db.h"

namespace bridge {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Naming either place switches the system store off, and the other place then stays empty: no
// default directory is filled in, unlike on Linux. Empty variables count as unset and leave the
// store in use.
TEST(TrustedLocations, WindowsTrustsTheNamedPlacesInsteadOfTheStore) {
  TempDir dir;
  std::string bundle = path_text(dir.path() / "ca.pem");
  std::ofstream(dir.path() / "ca.pem") << "not read here\n";
  std::string missing = path_text(dir.path() / "gone.pem");
  std::string folder = path_text(dir.path());
  struct Case {
    std::optional<std::string> file, dir;
    // In the last row the setting decides, not the file: the missing bundle is dropped, yet
    // `system_store` stays false. Falling back to the store there would trust more than the
    // variable names.
    TrustedLocations expected;
  } cases[] = {
      {std::nullopt, std::nullopt, {std::nullopt, std::nullopt, true}},
      {"", "", {std::nullopt, std::nullopt, true}},
      {bundle, std::nullopt, {bundle, std::nullopt, false}},
      {std::nullopt, folder, {std::nullopt, folder, false}},
      {bundle, folder, {bundle, folder, false}},
      // Named but not there: nothing is trusted, the store neither.
      {missing, std::nullopt, {std::nullopt, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("(unset)") + " / " + c.dir.value_or("(unset)"));
    // Both variables are set in every round, so a value from the machine's own environment cannot
    // change a row's result.
    ScopedEnv file("SSL_CERT_FILE", c.file), cert_dir("SSL_CERT_DIR", c.dir);
    TrustedLocations where = trusted_locations();
    EXPECT_EQ(where.bundle, c.expected.bundle);
    EXPECT_EQ(where.directory, c.expected.directory);
    EXPECT_EQ(where.system_store, c.expected.system_store);
  }
}

}  // namespace
}  // namespace bridge
