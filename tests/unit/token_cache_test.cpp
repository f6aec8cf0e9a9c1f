// The access-token cache: reuse on a moved clock, refresh-token handling and the
// sign-in sentences, over an in-memory credential store and a recording transport.
#include <gtest/gtest.h>

#include <deque>

#include "scoped_env.h"
#include "secrets/credential_store.h"
#include "memory_credential_store.h"
#include "secrets/token_cache.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// The in-memory store, counting writes and able to refuse them.
class CountingStore : public CredentialStore {
 public:
  // Counts accepted writes only, because a refused one returns before the increment. Writes made
  // through `put` count too, so tests compare with the number taken after their setup.
  int writes = 0;
  bool refuse_writes = false;
  bool refuse_reads = false;
  testing::MemoryCredentialStore inner;

 protected:
  StoreResult<std::string> read_secret(const CredentialEntry& entry) override {
    // A refusal returns before `inner` is reached, so the stored value stays as it was and can be
    // read again once the flag is cleared.
    if (refuse_reads) return fail(StoreError::platform_failure("the store is locked"));
    return inner.read(entry);
  }
  StoreResult<void> write_secret(const CredentialEntry& entry, const std::string& secret) override {
    if (refuse_writes) return fail(StoreError::platform_failure("the store is read-only"));
    ++writes;
    return inner.write(entry, secret);
  }
  StoreResult<void> remove_secret(const CredentialEntry& entry) override {
    return inner.remove(entry);
  }
};

// GoogleTest builds a new fixture for each test, so the cache, the store, the clock and the
// recorded requests start afresh. A test drives everything through the members: it moves `now`,
// queues replies, asks for a token, and then counts `sent` to tell a cached answer from a refresh.
class TokenCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both lambdas capture the fixture rather than a value, so a later change to `now` or
    // `replies` takes effect at the next call without installing them again.
    services.now = [this] { return now; };
    services.send = [this](const HttpRequest& request) -> Result<HttpResponse> {
      // Recorded before the queue is looked at, so a request that ends in a transport failure is
      // counted as well.
      sent.push_back(request);
      if (replies.empty()) return fail("error sending request for url (test): no reply queued");
      HttpResponse response = replies.front();
      // The last reply is never removed: one queued reply answers any number of requests. An
      // unwanted refresh therefore succeeds quietly and shows only in the size of `sent`.
      if (replies.size() > 1) replies.pop_front();
      return response;
    };
  }
  // ASSERT_TRUE leaves only this helper when it fails; the calling test is marked as failed but
  // runs on.
  void put(const std::string& user, const std::string& secret) {
    ASSERT_TRUE(credential_set(*store, user, secret));
  }
  std::optional<std::string> stored(const std::string& user) {
    auto r = credential_get(*store, user);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  // Replaces the whole queue, so a reply left from an earlier step cannot answer the next request.
  void reply(std::string body, long status = 200) { replies = {{status, "", std::move(body)}}; }
  BResult<std::string> token(const std::string& key, ProviderKind p = ProviderKind::Google) {
    return provider_access_token(tokens, p, key);
  }
  // The token, or "error: " and the error text, so a failure shows in the comparison.
  std::string got(const std::string& key, ProviderKind p = ProviderKind::Google) {
    auto r = token(key, p);
    return r ? *r : "error: " + r.error().text();
  }
  // The refresh token carried by the n-th request.
  std::string sent_refresh_token(size_t n) {
    const std::string& body = sent.at(n).body;
    // 14 is the length of "refresh_token=". The body starts with "grant_type=refresh_token&",
    // where the same word is followed by "&", so searching with the "=" skips it and finds the
    // field itself. The field must be present, since a failed search is not checked.
    auto start = body.find("refresh_token=") + 14;
    return body.substr(start, body.find('&', start) - start);
  }

  ScopedEnv google_id{"PARVEL_BRIDGE_GOOGLE_CLIENT_ID", "gid"};
  ScopedEnv google_secret{"PARVEL_BRIDGE_GOOGLE_CLIENT_SECRET", "gsecret"};
  ScopedEnv microsoft_id{"PARVEL_BRIDGE_MICROSOFT_CLIENT_ID", "mid"};
  ScopedEnv google_endpoint{"PARVEL_BRIDGE_GOOGLE_TOKEN_ENDPOINT", "https://g.test/token"};
  ScopedEnv microsoft_endpoint{"PARVEL_BRIDGE_MICROSOFT_TOKEN_ENDPOINT", "https://m.test/token"};
  CountingStore counting;
  CountingStore* store = &counting;
  // Members are initialised in the order of declaration: `counting` has to exist before `tokens`
  // is built from it, and `cache` and `services` refer to parts of `tokens`, so they follow it.
  AccessTokens tokens{counting, {}, {}};
  TokenCache& cache = tokens.cache;
  TokenServices& services = tokens.services;
  MonotonicTime now = MonotonicTime{} + 1000h;
  std::vector<HttpRequest> sent;
  std::deque<HttpResponse> replies;
};

const char* kSignedOutGoogle = "Google signed this account out. Sign in again in Settings > Accounts.";

TEST_F(TokenCacheTest, ReusedWhileMoreThan120SecondsRemain) {
  put("oauth.7", "r1");
  reply(R"({"access_token":"a1","expires_in":1000})");
  auto first = token("7");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, "a1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://g.test/token");
  EXPECT_EQ(sent[0].body,
            "grant_type=refresh_token&refresh_token=r1&client_id=gid&client_secret=gsecret");

  // Queued ahead of need: a refresh made too early would return a2 and fail the next comparison.
  reply(R"({"access_token":"a2","expires_in":1000})");
  now += 879s;  // 121 s left
  EXPECT_EQ(got("7"), "a1");
  EXPECT_EQ(sent.size(), 1u);
  now += 1s;  // exactly 120 s left: due
  EXPECT_EQ(got("7"), "a2");
  EXPECT_EQ(sent.size(), 2u);
  // The new token's lifetime counts from the refresh.
  now += 879s;
  // The refresh came 880 s after the first fetch, so a2 runs to 1880 s and has 121 s left at 1759
  // s. Counted from the first fetch it would have run out at 1000 s.
  EXPECT_EQ(got("7"), "a2");
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(TokenCacheTest, LifetimeDefaultsTo3600AndZeroIsDueAtOnce) {
  put("oauth.7", "r1");
  reply(R"({"access_token":"a1"})");
  ASSERT_TRUE(token("7"));
  // Without `expires_in` the token lives 3600 s and falls due 120 s before that, at 3480 s. At
  // 3479 s it is still reused.
  now += 3479s;
  EXPECT_EQ(got("7"), "a1");
  EXPECT_EQ(sent.size(), 1u);
  now += 1s;
  reply(R"({"access_token":"a0","expires_in":0})");
  // A lifetime of 0 still gives the caller the token just fetched, but it is never reused: these
  // two calls make two requests, three in all.
  EXPECT_EQ(got("7"), "a0");
  EXPECT_EQ(got("7"), "a0");
  EXPECT_EQ(sent.size(), 3u);

  put("oauth.8", "r8");
  // The greatest unsigned 64-bit number. Added to the clock without a bound it would overflow and
  // could make the token look expired; instead the token still serves a hundred years later.
  reply(R"({"access_token":"forever","expires_in":18446744073709551615})");
  EXPECT_EQ(got("8"), "forever");
  now += 24h * 365 * 100;
  EXPECT_EQ(got("8"), "forever");
  EXPECT_EQ(sent.size(), 4u);
}

TEST_F(TokenCacheTest, RefreshTokenIsReadFromTheStoreForEveryRefresh) {
  put("oauth.7", "r1");
  // 100 s is less than the 120 s margin, so the second call refreshes without the clock being
  // moved.
  reply(R"({"access_token":"a1","expires_in":100})");
  ASSERT_TRUE(token("7"));
  put("oauth.7", "r-replaced-by-the-client");
  ASSERT_TRUE(token("7"));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent_refresh_token(0), "r1");
  EXPECT_EQ(sent_refresh_token(1), "r-replaced-by-the-client");
}

TEST_F(TokenCacheTest, KeyIsTheAccountIdTextAlone) {
  put("oauth.7", "r1");
  reply(R"({"access_token":"a1"})");
  ASSERT_TRUE(token("7", ProviderKind::Microsoft));
  EXPECT_EQ(sent.at(0).url, "https://m.test/token");
  EXPECT_EQ(sent.at(0).body, "grant_type=refresh_token&refresh_token=r1&client_id=mid");
  // The provider takes no part in the lookup: a token fetched as Microsoft is returned for the
  // same key asked as Google. Account ids must therefore not repeat across providers.
  EXPECT_EQ(got("7", ProviderKind::Google), "a1");
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(TokenCacheTest, SignedOutWithoutARequest) {
  put("oauth.pending-7", "r1");
  put("oauth.9", "");
  reply(R"({"access_token":"a1"})");
  // "pending-7" is refused although a refresh token is stored for it, so the prefix outweighs the
  // store. "pending-" is the bare prefix, "8" has no entry and "9" has an empty one. The queued
  // reply would let a request succeed, so a missing check would show.
  for (const char* key : {"pending-7", "pending-", "8", "9"}) {
    auto r = token(key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().text(), kSignedOutGoogle) << key;
  }
  auto ms = token("pending-x", ProviderKind::Microsoft);
  ASSERT_FALSE(ms);
  EXPECT_EQ(ms.error().text(),
            "Microsoft signed this account out. Sign in again in Settings > Accounts.");
  EXPECT_TRUE(sent.empty());

  // Only the exact lower-case prefix marks a pending sign-in.
  put("oauth.Pending-7", "r1");
  EXPECT_TRUE(token("Pending-7"));
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(TokenCacheTest, ReplySentences) {
  struct Case {
    ProviderKind provider;
    long status;
    const char* body;
    const char* text;
  };
  // The rows fix which finding wins. An `error` field beats an access token in the same reply, and
  // even an empty one counts, giving "()". Only the exact `invalid_grant` means signed out;
  // "invalid_grant2" does not. For Microsoft the code before the colon of the description is shown
  // in place of the error name. Without an error, a null or absent access token reads as signed
  // out. A body that does not parse is reported as such, not by its status 502.
  const Case cases[] = {
      {ProviderKind::Google, 400, R"({"error":"invalid_grant","error_description":"Bad"})",
       kSignedOutGoogle},
      {ProviderKind::Google, 200, R"({"access_token":null,"expires_in":10})", kSignedOutGoogle},
      {ProviderKind::Google, 200, R"({})", kSignedOutGoogle},
      {ProviderKind::Google, 401, R"({"error":"invalid_client","access_token":"a1"})",
       "Google sign-in failed (invalid_client)."},
      {ProviderKind::Microsoft, 400,
       R"({"error":"invalid_grant2","error_description":"AADSTS700082: The refresh token has expired"})",
       "Microsoft sign-in failed (AADSTS700082)."},
      {ProviderKind::Microsoft, 200, R"({"error":""})", "Microsoft sign-in failed ()."},
      {ProviderKind::Google, 502, "<html>Bad Gateway</html>",
       "http: error decoding response body for url (https://g.test/token): invalid JSON at byte "
       "1"},
      {ProviderKind::Google, 200, R"({"access_token":"a","access_token":"b"})",
       "http: error decoding response body for url (https://g.test/token): duplicate field "
       "`access_token`"},
  };
  put("oauth.7", "r1");
  size_t requests = 0;
  for (const auto& c : cases) {
    reply(c.body, c.status);
    auto r = token("7", c.provider);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.text);
    // Nothing marks a failed refresh: every call tries again.
    EXPECT_EQ(sent.size(), ++requests) << c.body;
  }
  // With an empty queue the transport itself fails, and its text is passed on behind "http: ".
  replies.clear();
  auto down = token("7");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(), "http: error sending request for url (test): no reply queued");
  EXPECT_EQ(store->writes, 1);  // the put above
}

TEST_F(TokenCacheTest, ErrorAfterACachedTokenLeavesItInPlace) {
  put("oauth.7", "r1");
  reply(R"({"access_token":"a1","expires_in":200})");
  ASSERT_TRUE(token("7"));
  now += 81s;  // 119 s left: due
  reply(R"({"error":"temporarily_unavailable"})", 503);
  ASSERT_FALSE(token("7"));
  // Stepping back is how the test sees that the entry survived. The 503 reply is still queued, so
  // another refresh would give an error instead of a1.
  now -= 2s;  // with 121 s left the old token still serves
  EXPECT_EQ(got("7"), "a1");
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(TokenCacheTest, RotatedRefreshTokenIsStored) {
  put("oauth.7", "r1");
  int writes = store->writes;
  // The same token, an empty one and null all mean that nothing was rotated, so the stored value
  // must not be rewritten, least of all with an empty text.
  for (const char* unchanged : {R"("refresh_token":"r1")", R"("refresh_token":"")",
                                R"("refresh_token":null)"}) {
    // These replies name no lifetime, so a1 would be reused for nearly an hour. Without the
    // clearing, later rounds would send no request and test nothing.
    cache.entries.clear();
    reply(std::string(R"({"access_token":"a1",)") + unchanged + "}");
    ASSERT_TRUE(token("7")) << unchanged;
    EXPECT_EQ(store->writes, writes) << unchanged;
  }
  cache.entries.clear();
  reply(R"({"access_token":"a2","refresh_token":"r2"})");
  EXPECT_EQ(got("7"), "a2");
  EXPECT_EQ(store->writes, writes + 1);
  EXPECT_EQ(stored("oauth.7"), "r2");
}

TEST_F(TokenCacheTest, StoreFailuresAreConfigErrors) {
  put("oauth.7", "r1");
  // Set after `put`, which writes through the same store and would be refused too.
  store->refuse_writes = true;
  reply(R"({"access_token":"a2","refresh_token":"r2"})");
  // The call fails although an access token arrived, because the rotated refresh token could not
  // be kept.
  auto r = token("7");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "config: keyring set: Platform secure storage failure: the store is read-only");
  // The new access token was dropped: the next call refreshes again.
  store->refuse_writes = false;
  EXPECT_EQ(got("7"), "a2");
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(stored("oauth.7"), "r2");

  store->refuse_reads = true;
  // Key "7" now has a cached token and would not need the store; "8" has none, so its refresh
  // token must be read. The read fails before any request is sent.
  auto read = token("8");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "config: keyring get: Platform secure storage failure: the store is locked");
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(TokenCacheTest, MissingClientIdentifierWhenARefreshIsDue) {
  put("oauth.7", "r1");
  reply(R"({"access_token":"a1"})");
  ASSERT_TRUE(token("7"));
  ScopedEnv unset("PARVEL_BRIDGE_GOOGLE_CLIENT_ID", std::nullopt);
  EXPECT_EQ(got("7"), "a1");  // a cached token needs no registration
  // The signed-out checks come first; the registration is needed for the request only.
  EXPECT_EQ(token("8").error().text(), kSignedOutGoogle);
  // With a refresh token stored, "8" passes the signed-out checks and the missing identifier
  // becomes the error, still before a request: the one counted below is the first fetch for "7".
  put("oauth.8", "r8");
  auto r = token("8");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "config: oauth client: the Google client identifier is not configured: set "
            "PARVEL_BRIDGE_GOOGLE_CLIENT_ID");
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace bridge
