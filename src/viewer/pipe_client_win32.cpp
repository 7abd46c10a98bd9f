// The viewer's named pipe on Windows, in message mode.
#include "support/scoped_handle_win32.h"
#include "viewer/pipe_client.h"

#include <utility>

namespace {

class NamedPipe : public PipeConnection {
  public:
    explicit NamedPipe(ScopedFileHandle pipe) : pipe_(std::move(pipe)) {}
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    std::uint32_t setMessageMode() override {
        DWORD mode = PIPE_READMODE_MESSAGE;
        return SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr) ? 0 : GetLastError();
    }

    std::uint32_t write(const char* data, std::uint32_t length) override {
        DWORD written = 0;
        return WriteFile(pipe_.get(), data, length, &written, nullptr) ? 0 : GetLastError();
    }

    // The pipe is synchronous: the wait for the reply looks at the pipe until
    // a message is there, the server has gone, or the time is up.
    std::uint32_t read(char* buffer, std::uint32_t room, std::uint32_t& got,
                       unsigned milliseconds) override {
        got = 0;
        const DWORD began = GetTickCount();
        for (;;) {
            DWORD available = 0, leftInMessage = 0;
            if (!PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, &leftInMessage))
                return GetLastError();
            if (available > 0 || leftInMessage > 0)
                break;
            if (GetTickCount() - began >= milliseconds)
                return ERROR_TIMEOUT;
            Sleep(10);
        }
        DWORD read = 0;
        BOOL complete = ReadFile(pipe_.get(), buffer, room, &read, nullptr);
        got = read;
        return complete ? 0 : GetLastError();
    }

  private:
    ScopedFileHandle pipe_;
};

} // namespace

std::unique_ptr<PipeConnection> PipeConnection::open(const std::string& name,
                                                     std::uint32_t& error) {
    // The server may learn who calls, but not act as the caller.
    ScopedFileHandle pipe(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING,
                                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        error = GetLastError();
        return nullptr;
    }
    // A request goes only to a viewer in the user's own session: a pipe of
    // this name made by a process of another session is not the viewer's.
    ULONG server = 0;
    DWORD serverSession = 0, ownSession = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server) ||
        !ProcessIdToSessionId(server, &serverSession) ||
        !ProcessIdToSessionId(GetCurrentProcessId(), &ownSession) || serverSession != ownSession) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    error = 0;
    return std::make_unique<NamedPipe>(std::move(pipe));
}

bool PipeConnection::waitUntilFree(const std::string& name, unsigned milliseconds) {
    return WaitNamedPipeA(name.c_str(), milliseconds) != 0;
}
