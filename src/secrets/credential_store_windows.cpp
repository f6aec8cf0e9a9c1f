// The credential store on Windows: generic credentials of the Credential Manager,
// shared with the desktop client. The secret is the text as UTF-16LE code units
// without a terminating zero; persistence is enterprise. The size limit of a secret
// is checked by CredentialStore before the write, since not every implementation of
// the Credential Manager enforces it (Wine's does not).
#include <windows.h>
#include <wincred.h>

#include <string>

#include "core/os_error.h"
#include "core/wide_text_windows.h"
#include "secrets/platform_credential_store.h"

namespace bridge {
namespace {

// Maps a Windows error code to the shared kinds. ERROR_NOT_FOUND must stay NoEntry: credential_get
// looks under the older service only for that kind, and delete_account_entries goes on only for
// it.
StoreError failure(DWORD code) {
  std::string text = os_error_text(static_cast<int>(code));
  switch (code) {
    case ERROR_NOT_FOUND: return StoreError::no_matching_entry();
    case ERROR_NO_SUCH_LOGON_SESSION: return StoreError::no_storage_access(text);
    case ERROR_INVALID_FLAGS:
    case ERROR_INVALID_PARAMETER: return StoreError::invalid("credential", text);
    case ERROR_BAD_USERNAME: return StoreError::invalid("user", text);
    default: return StoreError::platform_failure(text);
  }
}

// Keeps no state between calls. Type and target name together identify a credential, so the three
// operations must use the same CRED_TYPE_GENERIC and entry.target.
class WindowsCredentialStore final : public CredentialStore {
 protected:
  StoreResult<std::string> read_secret(const CredentialEntry& entry) override {
    std::wstring target = to_wide(entry.target);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
      return fail(failure(GetLastError()));
    // The blob lies inside the block that CredFree releases, so it is copied first. Its size is in
    // bytes and no terminating zero is expected.
    std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                     credential->CredentialBlobSize);
    CredFree(credential);
    return decode_utf16le(blob);
  }

  StoreResult<void> write_secret(const CredentialEntry& entry, const std::string& secret) override {
    // The structure below only points into these strings, so they must stay alive and unchanged
    // until CredWriteW returns.
    std::wstring target = to_wide(entry.target);
    std::wstring user = to_wide(entry.user);
    std::wstring comment = to_wide(kEntryComment);
    std::wstring alias;
    std::string blob = encode_utf16le(secret);
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user.data();
    // CredWriteW replaces an existing credential of the same target and type, so no earlier delete
    // is needed.
    if (!CredWriteW(&credential, 0)) return fail(failure(GetLastError()));
    return {};
  }

  StoreResult<void> remove_secret(const CredentialEntry& entry) override {
    std::wstring target = to_wide(entry.target);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return fail(failure(GetLastError()));
    return {};
  }
};

}  // namespace

// Touches no credential yet; errors appear with the first read, write or remove.
std::unique_ptr<CredentialStore> make_platform_credential_store() {
  return std::make_unique<WindowsCredentialStore>();
}

}  // namespace bridge
