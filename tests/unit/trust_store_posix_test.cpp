// Which certificates Linux trusts: OpenSSL's conventions, with a bundle that is not
// there left out (it adds nothing).
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <fstream>

#include "core/platform.h"
#include "net/trust_store.h"
#include "scoped_env.h"
#include "test_db.h"

namespace bridge {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The bundle is judged by its presence alone, since the file holds no certificate and is still
// returned. A missing bundle is dropped without affecting the directory beside it.
TEST(TrustedLocations, LinuxFollowsOpenSslsVariables) {
  TempDir dir;
  std::string bundle = path_text(dir.path() / "ca.pem");
  std::ofstream(dir.path() / "ca.pem") << "not read here\n";
  std::string missing = path_text(dir.path() / "gone.pem");
  std::string folder = path_text(dir.path());
  // Asked of the linked OpenSSL because the default directory depends on how the library was
  // built.
  const std::string openssl_dir = X509_get_default_cert_dir();
  struct Case {
    // `file` and `dir` are the values given to the two variables; `bundle` and `directory` are
    // what must come back. An empty variable counts as an unset one.
    std::optional<std::string> file, dir;
    std::optional<std::string> bundle;
    std::string directory;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, openssl_dir},
      {bundle, std::nullopt, bundle, openssl_dir},
      {bundle, folder, bundle, folder},
      {std::nullopt, folder, std::nullopt, folder},
      {missing, folder, std::nullopt, folder},
      {"", "", std::nullopt, openssl_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("(unset)") + " / " + c.dir.value_or("(unset)"));
    // Set before the call, which must see this row's values, and scoped to one round of the loop.
    ScopedEnv file("SSL_CERT_FILE", c.file), cert_dir("SSL_CERT_DIR", c.dir);
    TrustedLocations where = trusted_locations();
    EXPECT_EQ(where.bundle, c.bundle);
    EXPECT_EQ(where.directory, c.directory);
    EXPECT_FALSE(where.system_store);
  }
}

}  // namespace
}  // namespace bridge
