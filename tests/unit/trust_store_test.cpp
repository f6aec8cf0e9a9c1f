// The store every connection verifies against: a named bundle is read once per
// process, and one that gives no certificate is refused rather than skipped.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>

#include "core/platform.h"
#include "net/trust_store.h"
#include "test_db.h"

namespace bridge {
namespace {

using testing::TempDir;

// A self-signed certificate in PEM, as a bundle holds it.
std::string self_signed_pem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !cert || !out) return "";
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("root"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0 || PEM_write_bio_X509(out.get(), cert.get()) != 1)
    return "";
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

TEST(TrustedStore, ABundleMustGiveACertificateAndIsReadOnce) {
  TempDir dir;
  const std::string pem = self_signed_pem();
  ASSERT_FALSE(pem.empty());
  struct Case {
    const char* file;
    std::string content;
    bool trusted;
  } cases[] = {
      {"ca.pem", pem, true},
      {"empty.pem", "", false},
      {"text.pem", "not a certificate\n", false},
      {"cut.pem", pem.substr(0, pem.size() / 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = path_text(dir.path() / c.file);
    std::ofstream(dir.path() / c.file, std::ios::binary) << c.content;
    TrustedLocations where{path, std::nullopt, false};
    auto store = trusted_store(where);
    if (!c.trusted) {
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error(), "SSL_CERT_FILE (" + path + ") holds no certificate that could be read");
      continue;
    }
    ASSERT_TRUE(store) << store.error();
    // Emptied since: the store already made serves every later connection.
    std::ofstream(dir.path() / c.file, std::ios::trunc);
    auto again = trusted_store(where);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *store);
  }
}

}  // namespace
}  // namespace bridge
