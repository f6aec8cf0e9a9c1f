// The credential store on Windows: generic credentials of the Credential
// Manager, shared with the desktop client. The secret is the text as UTF-16LE
// code units without a terminating zero; persistence is enterprise.
#ifdef _WIN32

#include <windows.h>
#include <wincred.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "secrets/platform_credential_store.h"

namespace bridge {
namespace {

// Joins each byte pair, low byte first, into one 16-bit wchar_t: AC 20 becomes 0x20AC. The uint8_t
// casts keep a byte such as AC from being sign-extended and overwriting the high half.
std::wstring wide(std::string_view utf8) {
  std::string bytes = encode_utf16le(utf8);
  std::wstring out(bytes.size() / 2, L'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<wchar_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return out;
}

// Gives the system's message followed by the numeric code, for example "Access is denied. (os
// error 5)" for code 5 on an English system. If Windows has no text for the code, n is 0 and only
// the suffix remains.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own allocation through this
  // argument, hence the cast of &buffer and the LocalFree below. IGNORE_INSERTS leaves
  // placeholders such as %1 alone, since no arguments are supplied.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string bytes;
  for (DWORD i = 0; i < n; ++i) {
    bytes.push_back(static_cast<char>(buffer[i] & 0xFF));
    bytes.push_back(static_cast<char>((buffer[i] >> 8) & 0xFF));
  }
  if (buffer) LocalFree(buffer);
  auto text = decode_utf16le(bytes);
  std::string out = text ? *text : std::string();
  // System messages normally end in CR LF, which would otherwise split the text from its code.
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out + " (os error " + std::to_string(code) + ")";
}

StoreError failure(DWORD code) {
  switch (code) {
    case ERROR_NOT_FOUND: return StoreError::no_matching_entry();
    case ERROR_NO_SUCH_LOGON_SESSION: return StoreError::no_storage_access(system_text(code));
    case ERROR_INVALID_FLAGS:
    case ERROR_INVALID_PARAMETER: return StoreError::invalid("credential", system_text(code));
    case ERROR_BAD_USERNAME: return StoreError::invalid("user", system_text(code));
    default: return StoreError::platform_failure(system_text(code));
  }
}

// Windows identifies a credential by target name and type together, so the three operations must
// use the same target text and CRED_TYPE_GENERIC. The user name is written but plays no part in
// reading or removing.
class WindowsCredentialStore final : public CredentialStore {
 protected:
  StoreResult<std::string> read_secret(const CredentialEntry& entry) override {
    std::wstring target = wide(entry.target);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
      return fail(failure(GetLastError()));
    // The blob has no terminator, so its length comes from CredentialBlobSize. It must be copied
    // before CredFree releases the whole structure.
    std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                     credential->CredentialBlobSize);
    CredFree(credential);
    return decode_utf16le(blob);
  }

  StoreResult<void> write_secret(const CredentialEntry& entry, const std::string& secret) override {
    std::wstring target = wide(entry.target);
    std::wstring user = wide(entry.user);
    std::wstring comment = wide(kEntryComment);
    std::wstring alias;
    std::string blob = encode_utf16le(secret);
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    // The structure only borrows these pointers, so the local strings must stay alive and
    // unmodified until CredWriteW returns.
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user.data();
    // An existing credential with this target and type is replaced. GetLastError is read at once,
    // before another system call can change it.
    if (!CredWriteW(&credential, 0)) return fail(failure(GetLastError()));
    return {};
  }

  StoreResult<void> remove_secret(const CredentialEntry& entry) override {
    std::wstring target = wide(entry.target);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return fail(failure(GetLastError()));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_platform_credential_store() {
  return std::make_unique<WindowsCredentialStore>();
}

}  // namespace bridge

#endif  // _WIN32
