// The Secret Service backend against a real gnome-keyring-daemon. Skipped unless
// BRIDGE_TEST_SECRET_SERVICE is set: tests/e2e/test_secret_service_store.py runs these
// inside the private session bus of its keyring fixture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "secrets/credential_store.h"
#include "secrets/credentials.h"
#include "secrets/platform_credential_store.h"

namespace bridge {
namespace {

// Holds one platform store per test. The entries live in a keyring outside the process, so the
// tests use separate user names (501, 502, 503) and expect none of them to exist at the start.
class SecretServiceStore : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, but the members below are already constructed
  // by then, so the store is made even for a skipped test.
  void SetUp() override {
    if (!std::getenv("BRIDGE_TEST_SECRET_SERVICE"))
      GTEST_SKIP() << "needs the keyring fixture's session bus";
  }
  CredentialEntry entry(const std::string& user) { return *open_entry("parvel", user); }
  std::unique_ptr<CredentialStore> platform = make_platform_credential_store();
  // Bound to the object platform owns, so it must stay declared after platform.
  CredentialStore& store = *platform;
};

TEST_F(SecretServiceStore, WriteOverwriteReadDelete) {
  auto e = entry("imap.501");
  EXPECT_TRUE(store.read(e).error().no_entry());
  EXPECT_TRUE(store.remove(e).error().no_entry());

  ASSERT_TRUE(store.write(e, "first").ok());
  ASSERT_TRUE(store.write(e, "second \U0001F511").ok());  // replaces, does not add an item
  auto read = store.read(e);
  ASSERT_TRUE(read.ok()) << read.error().description;
  EXPECT_EQ(*read, "second \U0001F511");

  ASSERT_TRUE(store.remove(e).ok());
  EXPECT_EQ(store.read(e).error().description, "No matching entry found in secure storage");
}

TEST_F(SecretServiceStore, LimitsApplyBeforeTheStore) {
  auto e = entry("imap.502");
  // Each ASCII letter takes 2 bytes in UTF-16, so 1281 of them need 2562, just over the limit of
  // 2560.
  auto r = store.write(e, std::string(1281, 'a'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().description,
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_TRUE(store.read(e).error().no_entry());
}

TEST_F(SecretServiceStore, CredentialSetAndGetThroughTheStore) {
  ASSERT_TRUE(credential_set(store, "oauth.503", "refresh").ok());
  auto r = credential_get(store, "oauth.503");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, std::optional<std::string>("refresh"));
  // Removing the entry under "parvel" succeeds only if credential_set stored it under that
  // service.
  ASSERT_TRUE(store.remove(entry("oauth.503")).ok());
}

}  // namespace
}  // namespace bridge
