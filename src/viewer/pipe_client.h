// The named-pipe client: one query message to the running viewer's pipe and
// its reply, which is only logged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A growable query text of name=value pairs joined by "&", the values
// percent-encoded. Its buffer starts at 256 bytes and doubles as needed.
class QueryText {
  public:
    QueryText() = default;
    QueryText(const QueryText&) = delete;
    QueryText& operator=(const QueryText&) = delete;

    // Appends "name=value"; nothing for an absent name, "name=" for an absent
    // or empty value.
    void add(const char* name, const char* value);
    // The text, or nullptr while nothing was added; owned by the builder.
    const char* text() const { return buffer_ ? buffer_.get() : nullptr; }
    int capacity() const { return capacity_; }
    int length() const { return length_; }

  private:
    std::unique_ptr<char[]> buffer_;
    int capacity_ = 0;
    int length_ = 0;
};

// Writes the RFC 3986 percent-encoding of `length` bytes of `value` to
// `output` (when given; it is not NUL-terminated) and returns the encoded
// length: 1 for each unreserved byte (A-Z a-z 0-9 - . _ ~), 3 for any other.
int percentEncode(char* output, const char* value, int length);

// "\\.\pipe\orvane_remote_pipe", followed by a backslash and the session name
// when there is one; at most 255 characters.
std::string pipeName(const std::optional<std::string>& session);

// Sends `message` with its NUL as one message to the viewer's pipe and logs
// the reply piece by piece. 0 when the reply was read to its end or did not
// come in time (the message was delivered: a WARNING says so), -1 on any
// other failure (logged). Every wait is bounded: a busy pipe 20 s in all, the
// write 5 s, the reply 5 s in all.
int sendPipeRequest(const char* message);

// Platform part. Error codes are the Win32 numbers on both platforms
// (support/system_errors.h: fileNotFound, pipeBusy, moreData, brokenPipe).
class PipeConnection {
  public:
    virtual ~PipeConnection() = default;
    // Opens the pipe for reading and writing; nullptr with `error` set on failure.
    static std::unique_ptr<PipeConnection> open(const std::string& name, std::uint32_t& error);
    // Waits for an instance of a busy pipe to become free; false on failure or time-out.
    static bool waitUntilFree(const std::string& name, unsigned milliseconds);

    // 0, or the error code.
    virtual std::uint32_t setMessageMode() = 0;
    // Writes one message, waiting at most `milliseconds` for the viewer to take
    // it: 0, 1460 (time-out), or another code on failure.
    virtual std::uint32_t write(const char* data, std::uint32_t length,
                                unsigned milliseconds) = 0;
    // Reads at most `room` bytes of the reply, waiting at most `milliseconds`
    // for it: 0 when the message is complete, 234 when more of it follows,
    // 1460 (time-out) when nothing came, another code on failure.
    virtual std::uint32_t read(char* buffer, std::uint32_t room, std::uint32_t& got,
                               unsigned milliseconds) = 0;
};
