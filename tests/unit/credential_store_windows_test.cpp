// The Credential Manager backend against the real Credential Manager (under Wine in
// CI): the entries as the desktop client reads and writes them, byte for byte.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/wide_text_windows.h"
#include "secrets/credential_store.h"
#include "secrets/credentials.h"
#include "secrets/platform_credential_store.h"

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

class CredentialManagerStore : public ::testing::Test {
 protected:
  std::unique_ptr<CredentialStore> store_ = make_platform_credential_store();
  // ctest runs each test in a process of its own, side by side in one store: a test
  // names the entries it leaves behind, and only those are removed.
  void TearDown() override {
    for (const auto& t : leaves) delete_raw(t);
  }
  std::vector<std::string> leaves;
  CredentialEntry entry(const std::string& user) { return *open_entry("parvel", user); }
};

TEST_F(CredentialManagerStore, EntryAsTheDesktopClientKeepsIt) {
  leaves = {"imap.9001.parvel"};
  CredentialStore& store = *store_;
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
  leaves = {"imap.9002.parvel"};
  CredentialStore& store = *store_;
  for (std::string blob : {std::string("A\0B", 3),              // odd length
                           std::string("\x00\xd8" "A\0", 4),    // lone high surrogate
                           std::string("A\0\x00\xdc", 4)}) {    // lone low surrogate
    write_raw("imap.9002.parvel", "imap.9002", blob);
    auto r = store.read(entry("imap.9002"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description, "Data is not UTF-8 encoded");
  }
}

TEST_F(CredentialManagerStore, SizeLimitIsOursSinceTheStoreMayNotCheck) {
  leaves = {"resend.9004.parvel"};
  CredentialStore& store = *store_;
  auto e = entry("resend.9004");
  EXPECT_TRUE(store.write(e, std::string(1280, 'k')).ok());
  auto over = store.write(e, std::string(1281, 'k'));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().description,
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(*store.read(e), std::string(1280, 'k'));  // the refused write changed nothing
}

TEST_F(CredentialManagerStore, LegacyEntryMovesToParvel) {
  leaves = {"smtp.9003.parvel", "smtp.9003.tolv-mail"};
  write_raw("smtp.9003.tolv-mail", "smtp.9003", encode_utf16le("old secret"));
  auto got = credential_get(*store_, "smtp.9003");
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
