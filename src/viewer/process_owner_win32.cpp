// A process's user and session on Windows. The terminal services' process list
// (WTSEnumerateProcessesExW, level 1) gives both without opening the process,
// so that a viewer that runs "as administrator", which a caller who is not
// elevated may not open, is still known as the caller's. Where the list does
// not name the process's user, its token user and ProcessIdToSessionId are
// asked. A process whose user or session cannot be found out is someone else's.
#include "support/scoped_handle_win32.h"
#include "support/win32_support.h"
#include "viewer/process_owner.h"

#include <optional>
#include <vector>

namespace {

// Level 1 of WTSEnumerateProcessesExW, which the mingw headers lack.
struct ProcessInfoLevel1 {
    DWORD SessionId;
    DWORD ProcessId;
    LPWSTR pProcessName;
    PSID pUserSid;
    DWORD NumberOfThreads;
    DWORD HandleCount;
    DWORD PagefileUsage;
    DWORD PeakPagefileUsage;
    DWORD WorkingSetSize;
    DWORD PeakWorkingSetSize;
    LARGE_INTEGER UserTime;
    LARGE_INTEGER KernelTime;
};

using EnumerateProcessesEx = BOOL(WINAPI*)(HANDLE, DWORD*, DWORD, LPWSTR*, DWORD*);
using FreeMemoryEx = BOOL(WINAPI*)(int, PVOID, ULONG);
constexpr int processInfoClass = 1;      // WTSTypeProcessInfoLevel1
constexpr DWORD anySession = 0xFFFFFFFE; // WTS_ANY_SESSION

// The token user of `process`, as the bytes of a TOKEN_USER; empty on failure.
std::vector<unsigned char> tokenUser(HANDLE process) {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &opened))
        return {};
    ScopedKernelHandle owner(opened);
    HANDLE token = owner.get();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    return user;
}

PSID sidOf(const std::vector<unsigned char>& user) {
    return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

struct Owner {
    DWORD session = 0;
    bool sameUser = false;
};

// From the terminal services' list; absent when it cannot be had or does not
// name the process's user.
std::optional<Owner> listedOwner(DWORD id, PSID ownUser) {
    // Only from the system folder: nothing planted beside the starter is loaded.
    HMODULE library = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr)
        return std::nullopt;
    // Through void* because FARPROC and the real signatures are incompatible types.
    auto enumerate = reinterpret_cast<EnumerateProcessesEx>(
        reinterpret_cast<void*>(GetProcAddress(library, "WTSEnumerateProcessesExW")));
    auto release = reinterpret_cast<FreeMemoryEx>(
        reinterpret_cast<void*>(GetProcAddress(library, "WTSFreeMemoryExW")));
    DWORD level = 1, count = 0;
    LPWSTR list = nullptr;
    std::optional<Owner> owner;
    if (enumerate != nullptr && release != nullptr &&
        enumerate(nullptr, &level, anySession, &list, &count) && list != nullptr) {
        const auto* processes = reinterpret_cast<const ProcessInfoLevel1*>(list);
        for (DWORD i = 0; i < count && !owner; ++i)
            if (processes[i].ProcessId == id && processes[i].pUserSid != nullptr &&
                IsValidSid(processes[i].pUserSid))
                owner =
                    Owner{processes[i].SessionId, EqualSid(processes[i].pUserSid, ownUser) != 0};
        release(processInfoClass, list, count);
    }
    FreeLibrary(library);
    return owner;
}

// By opening the process, which one that runs elevated refuses.
std::optional<Owner> openedOwner(DWORD id, PSID ownUser) {
    Owner owner;
    if (!ProcessIdToSessionId(id, &owner.session))
        return std::nullopt;
    ScopedKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process)
        return std::nullopt;
    const std::vector<unsigned char> user = tokenUser(process.get());
    if (sidOf(user) == nullptr)
        return std::nullopt;
    owner.sameUser = EqualSid(sidOf(user), ownUser) != 0;
    return owner;
}

} // namespace

bool isCallersOwnProcess(unsigned long id) {
    static const std::vector<unsigned char> ownUser = tokenUser(GetCurrentProcess());
    DWORD ownSession = 0;
    PSID own = sidOf(ownUser);
    if (own == nullptr || !ProcessIdToSessionId(GetCurrentProcessId(), &ownSession))
        return false;
    std::optional<Owner> owner = listedOwner(id, own);
    if (!owner)
        owner = openedOwner(id, own);
    return owner && owner->sameUser && owner->session == ownSession;
}
