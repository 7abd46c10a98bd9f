// Reading a 206 answer to a request for several byte ranges: one part with its
// Content-Range, or a multipart/byteranges body whose parts each name theirs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// "bytes FIRST-LAST/TOTAL" of a Content-Range header; absent when it is not one.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};
std::optional<ContentRange> parseContentRange(const std::string& value);

// The boundary of a "multipart/byteranges; boundary=..." content type; absent
// for any other type.
std::optional<std::string> byteRangesBoundary(const std::string& contentType);

// Takes the body chunk by chunk and hands each part's bytes, with the offset
// in the file they belong at, to `write`. Parts must lie within a file of
// `total` bytes and name that total.
class ByteRangesReader {
  public:
    using Writer =
        std::function<bool(std::uint64_t offset, const unsigned char* bytes, std::size_t count)>;
    // `boundary` absent: the body is the one part `single`.
    ByteRangesReader(std::optional<std::string> boundary, std::optional<ContentRange> single,
                     std::uint64_t total, Writer write);

    // False when the body is not well-formed or a write failed; `problem` says why.
    bool feed(const unsigned char* bytes, std::size_t count);
    // True when the body ended where it may: after a whole part (single), or
    // after the closing boundary.
    bool finished() const;
    const std::string& problem() const { return problem_; }

  private:
    enum class State { boundary, headers, data, done, failed };
    bool takeLine(const std::string& line);
    bool fail(const std::string& why);

    std::optional<std::string> boundary_;
    std::uint64_t total_;
    Writer write_;
    State state_;
    std::string line_;
    std::optional<ContentRange> part_;
    std::uint64_t offset_ = 0;
    std::uint64_t left_ = 0;
    std::string problem_;
};
