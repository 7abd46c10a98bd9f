// The viewer's named pipe on Windows, in message mode. The pipe is opened for
// overlapped I/O, so that neither the write nor the read can wait without bound.
#include "support/scoped_handle_win32.h"
#include "viewer/pipe_client.h"

#include <utility>

namespace {

class NamedPipe : public PipeConnection {
  public:
    NamedPipe(ScopedFileHandle pipe, ScopedKernelHandle event)
        : pipe_(std::move(pipe)), event_(std::move(event)) {}
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    std::uint32_t setMessageMode() override {
        DWORD mode = PIPE_READMODE_MESSAGE;
        return SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr) ? 0 : GetLastError();
    }

    std::uint32_t write(const char* data, std::uint32_t length, unsigned milliseconds) override {
        DWORD written = 0;
        OVERLAPPED transfer = fresh();
        BOOL done = WriteFile(pipe_.get(), data, length, &written, &transfer);
        return finish(done, transfer, written, milliseconds);
    }

    // The wait for the reply looks at the pipe until a message is there, the
    // server has gone, or the time is up.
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
        OVERLAPPED transfer = fresh();
        BOOL done = ReadFile(pipe_.get(), buffer, room, &read, &transfer);
        DWORD spent = GetTickCount() - began;
        std::uint32_t result =
            finish(done, transfer, read, spent < milliseconds ? milliseconds - spent : 0);
        got = read;
        return result;
    }

  private:
    OVERLAPPED fresh() {
        OVERLAPPED transfer{};
        ResetEvent(event_.get());
        transfer.hEvent = event_.get();
        return transfer;
    }

    // Waits for an overlapped transfer at most `milliseconds`; one that does
    // not end in time is cancelled and reported as a time-out.
    std::uint32_t finish(BOOL done, OVERLAPPED& transfer, DWORD& count, unsigned milliseconds) {
        DWORD error = done ? 0 : GetLastError();
        // Finished at once, or a message longer than the buffer (ERROR_MORE_DATA):
        // the count is in the overlapped structure.
        if (done || error == ERROR_MORE_DATA) {
            GetOverlappedResult(pipe_.get(), &transfer, &count, FALSE);
            return error;
        }
        if (error != ERROR_IO_PENDING)
            return error;
        if (WaitForSingleObject(event_.get(), milliseconds) != WAIT_OBJECT_0) {
            CancelIo(pipe_.get());
            GetOverlappedResult(pipe_.get(), &transfer, &count, TRUE);
            count = 0;
            return ERROR_TIMEOUT;
        }
        return GetOverlappedResult(pipe_.get(), &transfer, &count, FALSE) ? 0 : GetLastError();
    }

    ScopedFileHandle pipe_;
    ScopedKernelHandle event_;
};

// A request goes only to a viewer in the user's own session: a pipe of this
// name made by a process of another session is not the viewer's. The pipe
// names its server's session itself, so an elevated viewer that the caller
// may not open is still recognised.
bool servedInOwnSession(HANDLE pipe) {
    ULONG serverSession = 0;
    DWORD ownSession = 0;
    return GetNamedPipeServerSessionId(pipe, &serverSession) &&
           ProcessIdToSessionId(GetCurrentProcessId(), &ownSession) && serverSession == ownSession;
}

} // namespace

std::unique_ptr<PipeConnection> PipeConnection::open(const std::string& name,
                                                     std::uint32_t& error) {
    // The server may learn who calls, but not act as the caller.
    ScopedFileHandle pipe(CreateFileA(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        error = GetLastError();
        return nullptr;
    }
    if (!servedInOwnSession(pipe.get())) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    ScopedKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        error = GetLastError();
        return nullptr;
    }
    error = 0;
    return std::make_unique<NamedPipe>(std::move(pipe), std::move(event));
}

bool PipeConnection::waitUntilFree(const std::string& name, unsigned milliseconds) {
    return WaitNamedPipeA(name.c_str(), milliseconds) != 0;
}
