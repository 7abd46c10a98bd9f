// Reads request lines from a socket in pieces, as they arrive.
#include "net/line_reader.h"

#include "net/native_socket.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int receiveTimeoutMs = 10000;

} // namespace

LineReader::LineReader(NativeSocket* connection, std::int32_t capacity)
    : connection_(connection), buffer_(new char[capacity]), capacity_(capacity) {}

int LineReader::extractLine(char* out, std::int32_t size) {
    if (length_ <= 0)
        return -1;
    const char* start = buffer_.get() + offset_;
    std::int32_t i = 0;
    while (i < length_ && start[i] != '\r' && start[i] != '\n' && start[i] != '\0')
        ++i;
    if (i == length_)
        return -1;
    if (i > size - 1)
        return -i;
    std::memcpy(out, start, i);
    out[i] = '\0';
    // The terminator, and for CR or LF the byte after it: the LF of a CR LF pair.
    std::int32_t consumed = i + 1 + (start[i] != '\0' ? 1 : 0);
    offset_ += consumed;
    length_ -= consumed;
    return i;
}

char* LineReader::reserve(std::int32_t wanted, std::int32_t& granted) {
    // The free area starts after the unread bytes; with a pending skip (negative
    // length) that is before `offset`, where the skipped byte will land.
    std::int32_t room = capacity_ - offset_ - length_;
    if (wanted > room) {
        if (length_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + offset_, length_);
            offset_ = 0;
        } else {
            offset_ = -length_;
        }
        room = capacity_ - offset_ - length_;
    }
    granted = std::max<std::int32_t>(0, std::min(wanted, room));
    return buffer_.get() + offset_ + length_;
}

int LineReader::readLine(char* out, std::int32_t size) {
    int found = extractLine(out, size);
    if (found != -1)
        return found;
    int waiting = connection_->bytesAvailable();
    if (waiting <= 0)
        return waiting;
    std::int32_t granted = 0;
    char* target = reserve(waiting, granted);
    std::memset(target, 0, granted);
    int received = connection_->receive(target, granted, receiveTimeoutMs, nullptr);
    if (received != 0)
        return received;
    commit(granted);
    return extractLine(out, size);
}
