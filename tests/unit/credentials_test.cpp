/*
 * Follows account secrets from the database columns to the credential store and back, using an
 * in-memory store that can be told to fail for chosen targets. Entries live under the service
 * "parvel", with "tolv-mail" as the legacy service that reads fall back to and writes clean up.
 * The tests fix the marker texts, the order of copy and delete during a move, the size limits and
 * the UTF-16 form of stored secrets.
 */
#include <gtest/gtest.h>

#include "memory_credential_store.h"
#include "secrets/credentials.h"
#include "store/account_credentials.h"

namespace bridge {
namespace {

using testing::MemoryCredentialStore;

TEST(ProviderMarkers, MarkersAndCredentialTexts) {
  EXPECT_EQ(provider_from_id("google"), ProviderKind::Google);
  EXPECT_EQ(provider_from_id("microsoft"), ProviderKind::Microsoft);
  EXPECT_FALSE(provider_from_id("Google"));

  EXPECT_EQ(parse_oauth_marker("__oauth:google__"), ProviderKind::Google);
  EXPECT_EQ(parse_oauth_marker("__oauth:microsoft__"), ProviderKind::Microsoft);
  // The marker must match exactly: case, leading blanks, a missing underscore and an unknown
  // provider each make it ordinary text.
  for (const char* no : {"__oauth:__", "__OAUTH:google__", " __oauth:google__", "__oauth:yahoo__",
                         "__oauth:google_", "__oauth:_", ""})
    EXPECT_FALSE(parse_oauth_marker(no)) << no;

  EXPECT_EQ(provider_credential_text(ProviderKind::Google, 7), "\x01oauth:google:7");
  EXPECT_EQ(provider_credential_text(ProviderKind::Microsoft, -3), "\x01oauth:microsoft:-3");

  auto ms = parse_oauth_credential("\x01oauth:microsoft:");
  ASSERT_TRUE(ms);
  EXPECT_EQ(ms->provider, ProviderKind::Microsoft);
  EXPECT_EQ(ms->account_id, "");
  // Everything after the provider's colon is the account id, further colons included. It may be
  // empty, but the colon itself is required.
  auto pending = parse_oauth_credential("\x01oauth:google:pending-1:x");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->account_id, "pending-1:x");
  for (const char* no : {"\x01oauth:google", "oauth:google:7", "\x01oauth:other:google:7", "\x01oauth"})
    EXPECT_FALSE(parse_oauth_credential(no)) << no;
}

TEST(CredentialGet, LegacyEntryIsMovedToTheCurrentService) {
  MemoryCredentialStore store;
  store.put("tolv-mail", "imap.7", "old-secret");
  auto first = credential_get(store, "imap.7");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(*first, std::optional<std::string>("old-secret"));
  EXPECT_EQ(store.secret("parvel", "imap.7"), std::optional<std::string>("old-secret"));
  EXPECT_FALSE(store.secret("tolv-mail", "imap.7"));

  // The first call moved the entry, so this one must cost a single read and never reach the legacy
  // service.
  int reads = store.reads;
  EXPECT_EQ(*credential_get(store, "imap.7"), std::optional<std::string>("old-secret"));
  EXPECT_EQ(store.reads, reads + 1);  // found under "parvel" at once

  auto missing = credential_get(store, "imap.8");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
}

TEST(CredentialGet, FailedCopyKeepsTheLegacyEntry) {
  MemoryCredentialStore store;
  store.put("tolv-mail", "smtp.7", "old");
  // Every operation on the "parvel" entry says no entry, so the copy cannot be written.
  store.failures.emplace("smtp.7.parvel", StoreError::no_matching_entry());
  // The secret is still returned when the move fails. The legacy entry may go only after the new
  // one is written, or the sole copy would be lost.
  auto r = credential_get(store, "smtp.7");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::optional<std::string>("old"));
  EXPECT_EQ(store.secret("tolv-mail", "smtp.7"), std::optional<std::string>("old"));
}

TEST(CredentialGet, StoreFailuresAreConfigErrors) {
  MemoryCredentialStore store;
  store.failures.emplace("imap.1.parvel", StoreError::no_storage_access("no logon session"));
  auto r = credential_get(store, "imap.1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "config: keyring get: Couldn't access platform secure storage: no logon session");

  // Nothing is stored for imap.2 under "parvel", so the lookup goes on to the legacy entry, and
  // the "(legacy)" in the message tells which of the two reads failed.
  store.failures.emplace("imap.2.tolv-mail", StoreError::platform_failure("boom"));
  EXPECT_EQ(credential_get(store, "imap.2").error().text(),
            "config: keyring get (legacy): Platform secure storage failure: boom");

  store.blobs["imap.3.parvel"] = std::string("\x41", 1);  // odd length
  EXPECT_EQ(credential_get(store, "imap.3").error().text(), "config: keyring get: Data is not UTF-8 encoded");

  // One character over the limit of 513. The entry is refused before any read, hence "keyring new"
  // and not "keyring get".
  std::string long_user(514, 'u');
  EXPECT_EQ(credential_get(store, long_user).error().text(),
            "config: keyring new: Attribute 'user' is longer than platform limit of 513 chars");
}

TEST(CredentialSet, WritesCurrentAndDropsLegacy) {
  MemoryCredentialStore store;
  store.put("tolv-mail", "oauth.7", "old");
  ASSERT_TRUE(credential_set(store, "oauth.7", "new").ok());
  EXPECT_EQ(store.secret("parvel", "oauth.7"), std::optional<std::string>("new"));
  EXPECT_FALSE(store.secret("tolv-mail", "oauth.7"));
  ASSERT_TRUE(credential_set(store, "oauth.8", "x").ok());  // no legacy entry is no failure

  // 1280 UTF-16 code units fit; one more, or a surrogate pair past the limit, does not.
  EXPECT_TRUE(credential_set(store, "oauth.9", std::string(1280, 'a')).ok());
  // The emoji takes two code units, so 1279 + 2 = 1281 units or 2562 bytes, just over the limit of
  // 2560. The limit counts bytes although the message says chars.
  auto too_long = credential_set(store, "oauth.9", std::string(1279, 'a') + "\U0001F600");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().text(),
            "config: keyring set: Attribute 'password encoded as UTF-16' is longer than platform "
            "limit of 2560 chars");
}

TEST(CredentialStore, SecretsAreStoredAsUtf16WithSurrogatePairs) {
  MemoryCredentialStore store;
  ASSERT_TRUE(credential_set(store, "resend.1", "k\U0001F511\u00e9").ok());
  // U+1F511 is the pair D83D DD11, stored low byte first as 3d d8 11 dd. With two bytes each for
  // "k" and U+00E9 that makes 8. The explicit length is needed because the bytes include NULs.
  EXPECT_EQ(store.blobs.at("resend.1.parvel"),
            std::string("k\0\x3d\xd8\x11\xdd\xe9\0", 8));
  EXPECT_EQ(*credential_get(store, "resend.1"), std::optional<std::string>("k\U0001F511\u00e9"));

  EXPECT_FALSE(decode_utf16le(std::string("\x3d\xd8", 2)).ok());  // lone lead surrogate
  EXPECT_FALSE(decode_utf16le(std::string("\x11\xdd\x41\0", 4)).ok());  // lone trail
  auto entry = open_entry("parvel", "imap.7");
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->target, "imap.7.parvel");
  // The limit applies to the joined target, user name and dot included, so a service name of 32767
  // characters is already too long.
  EXPECT_EQ(open_entry(std::string(32767, 's'), "imap.7").error().description,
            "Attribute 'target' is longer than platform limit of 32767 chars");
}

// The id must stay 7: the store entries and the expected OAuth texts in the tests are built from
// it.
Account account_with(std::optional<std::string> imap, std::optional<std::string> smtp,
                     std::optional<std::string> resend) {
  Account a;
  a.id = 7;
  a.email = "a@x.org";
  a.imap_password_enc = std::move(imap);
  a.smtp_password_enc = std::move(smtp);
  a.resend_api_key_enc = std::move(resend);
  return a;
}

TEST(AccountCredentials, ColumnsMarkersAndProviders) {
  MemoryCredentialStore store;
  store.put("parvel", "imap.7", "from-store");
  store.put("parvel", "smtp.7", "");

  Credentials kc = account_credentials(store, account_with("__keychain__", "__keychain__", "__keychain__"));
  EXPECT_EQ(kc.imap, std::optional<std::string>("from-store"));
  EXPECT_FALSE(kc.smtp);    // an empty entry is no secret
  EXPECT_FALSE(kc.resend);  // missing under both services

  // Only the exact marker sends the lookup to the store. Other case or a leading blank makes it a
  // literal password, and an empty column means no secret.
  Credentials plain = account_credentials(store, account_with("__KEYCHAIN__", " __keychain__", ""));
  EXPECT_EQ(plain.imap, std::optional<std::string>("__KEYCHAIN__"));
  EXPECT_EQ(plain.smtp, std::optional<std::string>(" __keychain__"));
  EXPECT_FALSE(plain.resend);

  int reads = store.reads;
  // A known provider in the IMAP column decides for the whole account: SMTP gets the same OAuth
  // text, and the password and key in the other columns are ignored.
  Credentials google = account_credentials(store, account_with("__oauth:google__", "pw", "key"));
  EXPECT_EQ(store.reads, reads);  // the store is not consulted
  EXPECT_EQ(google.imap, std::optional<std::string>("\x01oauth:google:7"));
  EXPECT_EQ(google.smtp, google.imap);
  EXPECT_FALSE(google.resend);

  // An unknown provider is not a marker, so each column is taken as it stands.
  Credentials other = account_credentials(store, account_with("__oauth:yahoo__", "pw", "key"));
  EXPECT_EQ(other.imap, std::optional<std::string>("__oauth:yahoo__"));
  EXPECT_EQ(other.smtp, std::optional<std::string>("pw"));
  EXPECT_EQ(other.resend, std::optional<std::string>("key"));

  // Here a store failure shows up as no secret, where credential_get would return an error.
  store.failures.emplace("imap.7.parvel", StoreError::no_storage_access("locked"));
  EXPECT_FALSE(stored_secret(store, std::string("__keychain__"), "imap.7"));
}

TEST(DeleteAccountEntries, BothServicesAndTheRefusalRule) {
  MemoryCredentialStore store;
  for (const char* kind : {"imap", "smtp", "resend", "oauth"}) {
    store.put("parvel", std::string(kind) + ".7", "s");
    store.put("tolv-mail", std::string(kind) + ".7", "s");
  }
  store.put("parvel", "imap.8", "keep");
  // Leaves smtp.7 with a legacy entry only. A missing "parvel" entry is not a refusal, so the
  // legacy one must still be deleted.
  store.put("tolv-mail", "smtp.7", "legacy only");
  store.blobs.erase("smtp.7.parvel");
  // A refused deletion under "parvel" leaves that user name's legacy entry alone.
  store.failures.emplace("resend.7.parvel", StoreError::platform_failure("refused"));
  delete_account_entries(store, 7);
  std::vector<std::string> left;
  for (const auto& [target, blob] : store.blobs) left.push_back(target);
  // Account 8 is untouched, and both resend.7 entries survive because the first deletion was
  // refused.
  EXPECT_EQ(left, (std::vector<std::string>{"imap.8.parvel", "resend.7.parvel", "resend.7.tolv-mail"}));
}

}  // namespace
}  // namespace bridge
