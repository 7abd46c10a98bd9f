/*
 * Reads a folder's access list to find an account, outside a fixed set, that could swap the files
 * in it. sharedFolderReason walks the entries, compares each granted mask with changingRights and
 * names the first account that isTrusted does not recognise. The remaining functions tell links
 * from ordinary files and cut a path down to its folder.
 */
#include "support/folder_access_win32.h"

#include "support/scoped_handle_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace {

// Rights on a folder that let their holder put another file under a name in
// it: creating and deleting files, deleting or renaming the folder, and
// changing its access list or owner (which gives the rest).
constexpr ACCESS_MASK changingRights = FILE_ADD_FILE | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                       WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Frees on every return path what the security functions allocated with LocalAlloc.
struct LocalMemory {
    HLOCAL memory = nullptr;
    ~LocalMemory() {
        if (memory != nullptr)
            LocalFree(memory);
    }
};

std::vector<BYTE> ownUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    ScopedKernelHandle owned(token);
    DWORD size = 0;
    // The first call only asks for the size, as a SID varies in length; the second fills the
    // buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // User.Sid points into the local buffer, so the SID's bytes are copied out before that goes.
    return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != 0;
}

// TrustedInstaller, the service that installs Windows' own files.
bool isTrustedInstaller(PSID sid) {
    PSID installer = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                &installer))
        return false;
    LocalMemory owned{installer};
    return EqualSid(sid, installer) != 0;
}

bool isTrusted(PSID sid, std::vector<BYTE>& user) {
    // An empty `user` means the own SID could not be read. It is then left out of the comparison,
    // since EqualSid needs a valid SID.
    return (!user.empty() && EqualSid(sid, user.data())) || isWellKnown(sid, WinLocalSystemSid) ||
           isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinCreatorOwnerSid) ||
           isTrustedInstaller(sid);
}

// The account's name as Windows shows it (BUILTIN\Users), else its SID.
std::string accountName(PSID sid) {
    wchar_t name[256] = {}, domain[256] = {};
    DWORD nameLength = 256, domainLength = 256;
    SID_NAME_USE use;
    // Some accounts, such as Everyone, have no domain and get no backslash.
    if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return wideToAnsi(std::wstring(domain) + (domain[0] != 0 ? L"\\" : L"") + name);
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return "an unknown account";
    LocalMemory owned{text};
    return wideToAnsi(text);
}

} // namespace

std::optional<std::string> sharedFolderReason(const std::wstring& folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return "its access list cannot be read (error " + std::to_string(error) + ")";
    // `dacl` points into the descriptor, so the descriptor must live until the loop is done.
    LocalMemory owned{descriptor};
    // A null list grants everything to everybody, while a list with no entries grants nothing and
    // passes the loop without a reason.
    if (dacl == nullptr)
        return std::string("it has no access list, so everybody may change it");
    std::vector<BYTE> user = ownUserSid();
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header)))
            continue;
        // Inherit-only entries apply to what is created inside, not to the folder.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // SidStart is only the first part of the SID, which runs on to the end of the entry.
        PSID sid = &allowed->SidStart;
        // One changing right is enough. Deny entries were skipped above, so they do not offset a
        // grant.
        if ((allowed->Mask & changingRights) != 0 && !isTrusted(sid, user))
            return accountName(sid) + " may create or delete files in it";
    }
    return std::nullopt;
}

bool isNameSurrogate(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    // The tag means something only when the reparse attribute is set.
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(tag.ReparseTag);
}

std::wstring folderOfWidePath(const std::wstring& path) {
    std::size_t at = path.find_last_of(L'\\');
    // The backslash is kept, so "C:\a.exe" gives the root "C:\" and not "C:", the current folder
    // of that drive.
    return at == std::wstring::npos ? std::wstring(L".") : path.substr(0, at + 1);
}
