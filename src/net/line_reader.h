// The input buffer of one bridge connection: lines of the request, ended by
// CR LF, a bare CR, a bare LF or a NUL.
#pragma once

#include <cstdint>
#include <memory>

class NativeSocket;

class LineReader {
  public:
    static constexpr std::int32_t defaultCapacity = 1048576;

    explicit LineReader(NativeSocket* connection, std::int32_t capacity = defaultCapacity);

    // The next line into `out` (room for `size` bytes with the NUL). Its length
    // (0 for an empty line); 0 also when no bytes are waiting yet; -1 when the
    // waiting bytes hold no line end or the connection failed; -n when the line
    // is n characters long and does not fit; another negative receive result.
    int readLine(char* out, std::int32_t size);

    // The next line among the bytes already buffered, as `readLine`, but -1
    // when there is none. A line that does not fit is not consumed.
    int extractLine(char* out, std::int32_t size);

    // Makes room for up to `wanted` more bytes after the unread ones and returns
    // where they go; `granted` is how many fit. `commit` then counts them in.
    char* reserve(std::int32_t wanted, std::int32_t& granted);
    void commit(std::int32_t count) { length_ += count; }

    std::int32_t offset() const { return offset_; }
    std::int32_t length() const { return length_; }

  private:
    NativeSocket* connection_;
    std::unique_ptr<char[]> buffer_;
    std::int32_t capacity_;
    std::int32_t offset_ = 0;
    // Negative while the LF of a CR LF pair is still to come: that many bytes of
    // the next data are skipped.
    std::int32_t length_ = 0;
};
