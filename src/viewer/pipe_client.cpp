// The named-pipe client. Only OS-independent code; the pipe itself is in
// pipe_client_posix.cpp and pipe_client_win32.cpp.
#include "viewer/pipe_client.h"

#include "support/log.h"
#include "support/system_errors.h"
#include "viewer/processes.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr unsigned busyWaitMilliseconds = 4000;
constexpr int busyTotalMilliseconds = 20000;
constexpr int busyRetryMilliseconds = 50;
constexpr int replyTotalMilliseconds = 5000;
constexpr unsigned writeMilliseconds = 5000;
constexpr std::uint32_t replyPiece = 512;
constexpr std::size_t pipeNameRoom = 255;

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

namespace {

using Clock = std::chrono::steady_clock;

unsigned millisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<unsigned>(left.count()) : 0;
}

} // namespace

int percentEncode(char* output, const char* value, int length) {
    static const char digits[] = "0123456789ABCDEF";
    int encoded = 0;
    for (int i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        if (isUnreserved(c)) {
            if (output != nullptr)
                output[encoded] = static_cast<char>(c);
            encoded += 1;
        } else {
            if (output != nullptr) {
                output[encoded] = '%';
                output[encoded + 1] = digits[c >> 4];
                output[encoded + 2] = digits[c & 0xF];
            }
            encoded += 3;
        }
    }
    return encoded;
}

void QueryText::add(const char* name, const char* value) {
    if (name == nullptr)
        return;
    int nameLength = static_cast<int>(std::strlen(name));
    int valueLength = value != nullptr ? static_cast<int>(std::strlen(value)) : 0;
    int needed =
        (length_ > 0 ? 1 : 0) + nameLength + 1 + percentEncode(nullptr, value, valueLength);

    int capacity = capacity_ > 0 ? capacity_ : 256;
    while (capacity - length_ - 1 < needed)
        capacity *= 2;
    if (capacity != capacity_ || !buffer_) {
        auto grown = std::make_unique<char[]>(static_cast<std::size_t>(capacity));
        if (buffer_)
            std::memcpy(grown.get(), buffer_.get(), static_cast<std::size_t>(length_) + 1);
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    char* end = buffer_.get() + length_;
    if (length_ > 0)
        *end++ = '&';
    std::memcpy(end, name, static_cast<std::size_t>(nameLength));
    end += nameLength;
    *end++ = '=';
    end += percentEncode(end, value, valueLength);
    *end = '\0';
    length_ = static_cast<int>(end - buffer_.get());
}

std::string pipeName(const std::optional<std::string>& session) {
    std::string name = "\\\\.\\pipe\\orvane_remote_pipe";
    if (session)
        name += "\\" + *session;
    if (name.size() > pipeNameRoom)
        name.resize(pipeNameRoom);
    return name;
}

namespace {

// The viewer's pipe, opened: a busy pipe is waited for, 20 s in all. Absent,
// after a log line, when it cannot be opened.
std::unique_ptr<PipeConnection> openPipe(const std::string& name) {
    std::uint32_t error = 0;
    std::unique_ptr<PipeConnection> pipe = PipeConnection::open(name, error);
    const Clock::time_point busyDeadline =
        Clock::now() + std::chrono::milliseconds(busyTotalMilliseconds);
    while (!pipe) {
        if (error != systemError::pipeBusy) {
            logInfo("Could not open pipe. GLE=%d\n", static_cast<int>(error));
            return nullptr;
        }
        // A pipe that stays busy, or reports itself free and busy again, ends
        // the attempts after 20 s as one long wait would.
        unsigned left = millisecondsLeft(busyDeadline);
        if (left == 0 || !PipeConnection::waitUntilFree(
                             name, left < busyWaitMilliseconds ? left : busyWaitMilliseconds)) {
            logInfo("Could not open pipe: 20 second wait timed out.");
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(busyRetryMilliseconds));
        pipe = PipeConnection::open(name, error);
    }
    return pipe;
}

// Writes the message with its terminating zero in message mode; false after a log line.
bool writeMessage(PipeConnection& pipe, const char* message) {
    if (std::uint32_t failed = pipe.setMessageMode()) {
        logInfo("SetNamedPipeHandleState failed. GLE=%d\n", static_cast<int>(failed));
        return false;
    }
    auto length = static_cast<std::uint32_t>(std::strlen(message) + 1);
    logInfo("Sending %d byte message: \"%s\"\n", static_cast<int>(length),
            escapeForLog(message).c_str());
    if (std::uint32_t failed = pipe.write(message, length, writeMilliseconds)) {
        logInfo("WriteFile to pipe failed. GLE=%d\n", static_cast<int>(failed));
        return false;
    }
    logInfo("\nMessage sent to server, receiving reply as follows:\n");
    return true;
}

// Logs the viewer's reply piece by piece: 0 at its end or after the reply
// time, -1 when the read fails.
int logReply(PipeConnection& pipe) {
    // A viewer that never replies, or never ends its reply, is not waited for.
    const Clock::time_point replyDeadline =
        Clock::now() + std::chrono::milliseconds(replyTotalMilliseconds);
    while (true) {
        char piece[replyPiece + 1];
        std::uint32_t got = 0;
        unsigned left = millisecondsLeft(replyDeadline);
        std::uint32_t result =
            left == 0 ? systemError::timeout : pipe.read(piece, replyPiece, got, left);
        if (result != 0 && result != systemError::moreData) {
            logInfo("ReadFile from pipe failed. GLE=%d\n", static_cast<int>(result));
            if (result != systemError::timeout)
                return -1;
            // The message was written to the viewer's pipe, so the viewer has it:
            // a busy viewer that does not answer must not get a second viewer
            // started beside it with the same patient.
            logWarning("The viewer did not answer on its pipe within 5 s; the request counts as "
                       "handed over.\n");
            return 0;
        }
        piece[got] = '\0';
        logInfo("\"%s\"\n", escapeForLog(piece).c_str()); // the viewer's reply
        if (result == 0) {
            logInfo("End of message");
            return 0;
        }
    }
}

} // namespace

int sendPipeRequest(const char* message) {
    std::unique_ptr<PipeConnection> pipe = openPipe(pipeName(sessionName()));
    if (!pipe || !writeMessage(*pipe, message))
        return -1;
    return logReply(*pipe);
}
