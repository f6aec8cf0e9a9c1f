// The Credential Manager backend against the real Credential Manager (under Wine in
// CI): the entries as the desktop client reads and writes them, byte for byte.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/wide_text_windows.h"
#include "secrets/credential_store.h"
#include "secrets/credentials.h"

namespace bridge {
namespace {

struct RawEntry {
  std::string blob;
  DWORD type = 0, persist = 0, attributes = 0, flags = 0;
  std::string user, alias, comment;
};

std::optional<RawEntry> read_raw(const std::string& target) {
  PCREDENTIALW c = nullptr;
  if (!CredReadW(to_wide(target).c_str(), CRED_TYPE_GENERIC, 0, &c)) return std::nullopt;
  RawEntry e{std::string(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize),
             c->Type, c->Persist, c->AttributeCount, c->Flags,
             c->UserName ? from_wide(c->UserName) : "", c->TargetAlias ? from_wide(c->TargetAlias) : "",
             c->Comment ? from_wide(c->Comment) : ""};
  CredFree(c);
  return e;
}

// As another program (the desktop client) may have written it.
void write_raw(const std::string& target, const std::string& user, std::string blob) {
  std::wstring t = to_wide(target), u = to_wide(user);
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = t.data();
  c.UserName = u.data();
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  c.Persist = CRED_PERSIST_ENTERPRISE;
  ASSERT_TRUE(CredWriteW(&c, 0)) << GetLastError();
}

void delete_raw(const std::string& target) { CredDeleteW(to_wide(target).c_str(), CRED_TYPE_GENERIC, 0); }

// ctest runs the tests side by side in one Credential Manager: each test has entries
// of its own (account ids 9001 to 9004) and removes only those.
class CredentialManagerStore : public ::testing::Test {
 protected:
  void SetUp() override { set_credential_store_for_testing(nullptr); }
  void TearDown() override {
    for (const auto& target : targets_) delete_raw(target);
  }
  // The entry under "parvel", removed after the test (with its "tolv-mail" twin).
  CredentialEntry entry(const std::string& user) {
    targets_.push_back(user + ".parvel");
    targets_.push_back(user + ".tolv-mail");
    return *open_entry("parvel", user);
  }

 private:
  std::vector<std::string> targets_;
};

TEST_F(CredentialManagerStore, EntryAsTheDesktopClientKeepsIt) {
  CredentialStore& store = credential_store();
  auto e = entry("imap.9001");
  EXPECT_TRUE(store.read(e).error().no_entry());
  EXPECT_TRUE(store.remove(e).error().no_entry());

  ASSERT_TRUE(store.write(e, "first").ok());
  const std::string secret = "p\xc3\xa4ss \xf0\x9f\x94\x91";  // "päss 🔑": a surrogate pair
  ASSERT_TRUE(store.write(e, secret).ok());  // replaces the entry
  auto raw = read_raw("imap.9001.parvel");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->blob, std::string("p\0\xe4\0s\0s\0 \0\x3d\xd8\x11\xdd", 14));  // UTF-16LE, no terminator
  EXPECT_EQ(raw->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(raw->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(raw->user, "imap.9001");
  EXPECT_EQ(raw->attributes, 0u);
  EXPECT_EQ(raw->flags, 0u);
  EXPECT_EQ(raw->alias, "");
  EXPECT_EQ(raw->comment, kEntryComment);

  auto read = store.read(e);
  ASSERT_TRUE(read.ok()) << read.error().description;
  EXPECT_EQ(*read, secret);
  ASSERT_TRUE(store.remove(e).ok());
  EXPECT_FALSE(read_raw("imap.9001.parvel"));
  EXPECT_EQ(store.read(e).error().description, "No matching entry found in secure storage");
}

TEST_F(CredentialManagerStore, BytesThatAreNoUtf16Text) {
  CredentialStore& store = credential_store();
  for (std::string blob : {std::string("A\0B", 3),              // odd length
                           std::string("\x00\xd8" "A\0", 4),    // lone high surrogate
                           std::string("A\0\x00\xdc", 4)}) {    // lone low surrogate
    auto e = entry("imap.9002");
    write_raw(e.target, e.user, blob);
    auto r = store.read(e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description, "Data is not UTF-8 encoded");
  }
}

TEST_F(CredentialManagerStore, SizeLimitIsOursSinceTheStoreMayNotCheck) {
  CredentialStore& store = credential_store();
  auto e = entry("resend.9004");
  EXPECT_TRUE(store.write(e, std::string(1280, 'k')).ok());
  auto over = store.write(e, std::string(1281, 'k'));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().description,
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(*store.read(e), std::string(1280, 'k'));  // the refused write changed nothing
}

TEST_F(CredentialManagerStore, LegacyEntryMovesToParvel) {
  entry("smtp.9003");
  write_raw("smtp.9003.tolv-mail", "smtp.9003", encode_utf16le("old secret"));
  auto got = credential_get("smtp.9003");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, std::optional<std::string>("old secret"));
  auto moved = read_raw("smtp.9003.parvel");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->blob, encode_utf16le("old secret"));
  EXPECT_EQ(moved->user, "smtp.9003");
  EXPECT_FALSE(read_raw("smtp.9003.tolv-mail"));
}

}  // namespace
}  // namespace bridge
