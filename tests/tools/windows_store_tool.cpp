// The stores of Windows that the tests prepare and inspect from outside the program:
// Credential Manager entries written as the desktop client writes them, and
// certificates in the current user's ROOT store (as an administrator adds a CA).
//   windows_store_tool cred-write TARGET USER HEX   secret bytes as hex (UTF-16LE for a text)
//   windows_store_tool cred-write-text TARGET USER TEXT   the text as UTF-16LE
//   windows_store_tool cred-read TARGET         prints {"blob", "persist", "type", "user", ...}
//   windows_store_tool cred-delete TARGET
//   windows_store_tool cred-list FILTER         prints the matching target names, one a line
//   windows_store_tool root-add FILE.der | root-remove FILE.der
//   windows_store_tool root-limit FILE.der [OID...]   root-add, the store's property limiting the
//                                  root's purposes (enhanced key usage) to these; none: no use
// Exit status 0, or 1 with the system's error on standard error ("not found" for 1168).
#include <windows.h>
#include <wincred.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/os_error.h"
#include "core/wide_text_windows.h"
#include "secrets/credential_store.h"

namespace {

using bridge::from_wide;
using bridge::to_wide;

int failed(const char* what) {
  DWORD code = GetLastError();
  if (code == ERROR_NOT_FOUND) {
    std::fprintf(stderr, "not found\n");
  } else {
    std::fprintf(stderr, "%s: %s\n", what, bridge::os_error_text(static_cast<int>(code)).c_str());
  }
  return 1;
}

std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// As the desktop client writes an entry: generic, enterprise persistence, no attributes.
int cred_write(const std::string& target, const std::string& user, std::string blob) {
  std::wstring t = to_wide(target), u = to_wide(user), comment = L"Parvel";
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = t.data();
  c.UserName = u.data();
  c.Comment = comment.data();
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  c.Persist = CRED_PERSIST_ENTERPRISE;
  return CredWriteW(&c, 0) ? 0 : failed("CredWriteW");
}

int cred_read(const std::string& target) {
  PCREDENTIALW c = nullptr;
  if (!CredReadW(to_wide(target).c_str(), CRED_TYPE_GENERIC, 0, &c)) return failed("CredReadW");
  bridge::json out = {
      {"blob", hex(c->CredentialBlob, c->CredentialBlobSize)},
      {"comment", c->Comment ? from_wide(c->Comment) : ""},
      {"persist", c->Persist},
      {"targetAlias", c->TargetAlias ? from_wide(c->TargetAlias) : ""},
      {"type", c->Type},
      {"attributes", c->AttributeCount},
      {"user", c->UserName ? from_wide(c->UserName) : ""},
  };
  CredFree(c);
  std::printf("%s\n", bridge::dump_compact(out).c_str());
  return 0;
}

int cred_list(const std::string& filter) {
  DWORD count = 0;
  PCREDENTIALW* list = nullptr;
  if (!CredEnumerateW(to_wide(filter).c_str(), 0, &count, &list)) {
    if (GetLastError() == ERROR_NOT_FOUND) return 0;  // nothing matches
    return failed("CredEnumerateW");
  }
  for (DWORD i = 0; i < count; ++i) std::printf("%s\n", from_wide(list[i]->TargetName).c_str());
  CredFree(list);
  return 0;
}

std::vector<unsigned char> read_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The current user's own Root store, one of those the system's ROOT store collects,
// opened as the registry store it is: through the system store, Wine removes a
// certificate from the open store only, never from the registry.
HCERTSTORE user_roots() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

// The store's own copy of the certificate in `der`, or null.
PCCERT_CONTEXT find_root(HCERTSTORE store, const std::vector<unsigned char>& der) {
  PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  PCCERT_CONTEXT found =
      wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr) : nullptr;
  if (wanted) CertFreeCertificateContext(wanted);
  return found;
}

int root_store(const std::string& file, bool add) {
  std::vector<unsigned char> der = read_file(file);
  HCERTSTORE store = user_roots();
  if (!store) return failed("CertOpenStore");
  int status = 0;
  if (add) {
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      status = failed("CertAddEncodedCertificateToStore");
  } else {
    PCCERT_CONTEXT found = find_root(store, der);
    if (!found || !CertDeleteCertificateFromStore(found)) status = failed("CertDeleteCertificateFromStore");
  }
  CertCloseStore(store, 0);
  return status;
}

// A root as an administrator limits its purposes in the store ("disable all purposes for
// this certificate", or only some of them). Added anew: Wine writes no new property of a
// certificate that the store already holds.
int root_limit(const std::string& file, std::vector<std::string> purposes) {
  std::vector<unsigned char> der = read_file(file);
  std::vector<LPSTR> oids;
  for (std::string& purpose : purposes) oids.push_back(purpose.data());
  CERT_ENHKEY_USAGE usage{static_cast<DWORD>(oids.size()), oids.data()};
  PCCERT_CONTEXT root = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!root) return failed("CertCreateCertificateContext");
  HCERTSTORE store = user_roots();
  int status = 0;
  if (!store) {
    status = failed("CertOpenStore");
  } else if (PCCERT_CONTEXT held = find_root(store, der); held && !CertDeleteCertificateFromStore(held)) {
    status = failed("CertDeleteCertificateFromStore");
  } else if (!CertSetEnhancedKeyUsage(root, &usage)) {
    status = failed("CertSetEnhancedKeyUsage");
  } else if (!CertAddCertificateContextToStore(store, root, CERT_STORE_ADD_NEW, nullptr)) {
    status = failed("CertAddCertificateContextToStore");
  }
  if (store) CertCloseStore(store, 0);
  CertFreeCertificateContext(root);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "cred-write") return cred_write(a[1], a[2], unhex(a[3]));
  if (a.size() == 4 && a[0] == "cred-write-text") return cred_write(a[1], a[2], bridge::encode_utf16le(a[3]));
  if (a.size() == 2 && a[0] == "cred-read") return cred_read(a[1]);
  if (a.size() == 2 && a[0] == "cred-delete")
    return CredDeleteW(to_wide(a[1]).c_str(), CRED_TYPE_GENERIC, 0) ? 0 : failed("CredDeleteW");
  if (a.size() == 2 && a[0] == "cred-list") return cred_list(a[1]);
  if (a.size() == 2 && (a[0] == "root-add" || a[0] == "root-remove")) return root_store(a[1], a[0] == "root-add");
  if (a.size() >= 2 && a[0] == "root-limit") return root_limit(a[1], {a.begin() + 2, a.end()});
  std::fprintf(stderr, "usage: windows_store_tool cred-write|cred-write-text|cred-read|cred-delete|cred-list|root-add|root-remove|root-limit ...\n");
  return 2;
}
