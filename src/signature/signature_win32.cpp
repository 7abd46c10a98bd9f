// Signature check on Windows: WinVerifyTrust with the generic Authenticode policy.
#include "signature/signature.h"
#include "support/system.h"
#include "support/win32_support.h"

#include <softpub.h>
#include <wintrust.h>

namespace {

// WINTRUST_DATA as of Windows 8, with pSignatureSettings: 52 bytes on 32-bit.
// mingw-w64's header stops before that member.
struct WintrustData {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    WINTRUST_FILE_INFO* pFile;
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    void* pSignatureSettings;
};
#if defined(_M_IX86) || defined(__i386__)
static_assert(sizeof(WintrustData) == 52);
#endif

} // namespace

SignatureCheck checkFileSignatureDetailed(const std::string& path) {
    std::wstring widePath = ansiToWide(path);

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = widePath.c_str();
    fileInfo.hFile = nullptr;
    fileInfo.pgKnownSubject = nullptr;

    WintrustData data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(nullptr, &action, &data);
    DWORD lastError = GetLastError();
    // The provider keeps state after a failed check too: it is released on every path.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return {static_cast<std::int32_t>(result), static_cast<std::uint32_t>(lastError)};
}

SignatureCheck checkRunningImageSignature() {
    // Windows does not let a running image be overwritten or deleted; its module
    // path names it.
    return checkFileSignatureDetailed(moduleFileName());
}
