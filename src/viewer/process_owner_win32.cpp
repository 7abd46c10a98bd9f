// A process's user and session on Windows: the user SID of its token and
// ProcessIdToSessionId. A process that may not be opened is someone else's.
#include "support/scoped_handle_win32.h"
#include "support/win32_support.h"
#include "viewer/process_owner.h"

#include <vector>

namespace {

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

bool sameUser(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.empty() || b.empty())
        return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(a.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(b.data())->User.Sid) != 0;
}

} // namespace

bool isCallersOwnProcess(unsigned long id) {
    DWORD session = 0, ownSession = 0;
    if (!ProcessIdToSessionId(id, &session) ||
        !ProcessIdToSessionId(GetCurrentProcessId(), &ownSession) || session != ownSession)
        return false;
    ScopedKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process)
        return false;
    static const std::vector<unsigned char> ownUser = tokenUser(GetCurrentProcess());
    return sameUser(tokenUser(process.get()), ownUser);
}
