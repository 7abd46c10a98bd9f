// The start lock on Windows: a named mutex in the session's own namespace
// ("Local\"), named after the viewer's path.
#include "startup/start_lock.h"
#include "support/win32_support.h"

#include <cctype>

namespace startlock {

namespace {

const char* prefix(Kind kind) {
    return kind == Kind::Update ? "Local\\OrvaneStarterUpdate:" : "Local\\OrvaneStarter:";
}

} // namespace

std::string name(const std::string& viewerPath, Kind kind) {
    // Backslashes end a namespace in object names; paths ignore case.
    std::string name = prefix(kind);
    for (char c : viewerPath)
        name += c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::intptr_t open(const std::string& viewerPath, PlatformError& error, Kind kind) {
    // The path in full, also where the ANSI code page cannot hold it.
    std::wstring wide = ansiToWide(prefix(kind));
    const std::size_t pathStart = wide.size();
    for (wchar_t c : pathToWide(viewerPath))
        wide += c == L'\\' ? L'/' : c;
    CharLowerW(wide.data() + pathStart);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    if (mutex == nullptr) {
        error = platformError(GetLastError());
        return none;
    }
    return reinterpret_cast<std::intptr_t>(mutex);
}

Taken take(std::intptr_t lock, unsigned milliseconds) {
    auto mutex = reinterpret_cast<HANDLE>(lock);
    // An abandoned mutex (its holder was killed) is taken all the same.
    DWORD result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
        return Taken::AtOnce;
    if (result != WAIT_TIMEOUT)
        return Taken::Failed;
    result = WaitForSingleObject(mutex, milliseconds);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
        return Taken::AfterWaiting;
    return result == WAIT_TIMEOUT ? Taken::TimedOut : Taken::Failed;
}

void close(std::intptr_t lock, bool held) {
    auto mutex = reinterpret_cast<HANDLE>(lock);
    if (held)
        ReleaseMutex(mutex);
    CloseHandle(mutex);
}

} // namespace startlock
