// The viewer's named pipe on Windows, in message mode.
#include "support/win32_support.h"
#include "viewer/pipe_client.h"

namespace {

class NamedPipe : public PipeConnection {
  public:
    explicit NamedPipe(HANDLE pipe) : pipe_(pipe) {}
    ~NamedPipe() override { CloseHandle(pipe_); }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    std::uint32_t setMessageMode() override {
        DWORD mode = PIPE_READMODE_MESSAGE;
        return SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr) ? 0 : GetLastError();
    }

    std::uint32_t write(const char* data, std::uint32_t length) override {
        DWORD written = 0;
        return WriteFile(pipe_, data, length, &written, nullptr) ? 0 : GetLastError();
    }

    std::uint32_t read(char* buffer, std::uint32_t room, std::uint32_t& got) override {
        DWORD read = 0;
        BOOL complete = ReadFile(pipe_, buffer, room, &read, nullptr);
        got = read;
        return complete ? 0 : GetLastError();
    }

  private:
    HANDLE pipe_;
};

} // namespace

std::unique_ptr<PipeConnection> PipeConnection::open(const std::string& name,
                                                     std::uint32_t& error) {
    HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return nullptr;
    }
    error = 0;
    return std::make_unique<NamedPipe>(pipe);
}

bool PipeConnection::waitUntilFree(const std::string& name, unsigned milliseconds) {
    return WaitNamedPipeA(name.c_str(), milliseconds) != 0;
}
