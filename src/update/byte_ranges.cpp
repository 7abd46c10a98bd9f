// Only OS-independent code: the parts of a 206 answer.
#include "update/byte_ranges.h"

#include "support/decimal.h"

#include <cctype>

namespace {

constexpr std::size_t longestLine = 1024;

std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::optional<ContentRange> parseContentRange(const std::string& value) {
    std::string text = trimmed(value);
    if (lowered(text.substr(0, 6)) != "bytes ")
        return std::nullopt;
    std::size_t at = 6;
    ContentRange range;
    if (!readDecimal(text, at, range.first) || at >= text.size() || text[at++] != '-' ||
        !readDecimal(text, at, range.last) || at >= text.size() || text[at++] != '/' ||
        !readDecimal(text, at, range.total) || at != text.size())
        return std::nullopt;
    if (range.first > range.last || range.last >= range.total)
        return std::nullopt;
    return range;
}

std::optional<std::string> byteRangesBoundary(const std::string& contentType) {
    std::string type = lowered(contentType);
    if (trimmed(type.substr(0, type.find(';'))) != "multipart/byteranges")
        return std::nullopt;
    std::size_t at = type.find("boundary=");
    if (at == std::string::npos)
        return std::nullopt;
    std::string boundary = contentType.substr(at + 9);
    boundary = trimmed(boundary.substr(0, boundary.find(';')));
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty() || boundary.size() > 70)
        return std::nullopt;
    return boundary;
}

ByteRangesReader::ByteRangesReader(std::optional<std::string> boundary,
                                   std::optional<ContentRange> single, std::uint64_t total,
                                   Writer write)
    : boundary_(std::move(boundary)), total_(total), write_(std::move(write)),
      state_(boundary_ ? State::boundary : State::data) {
    if (!boundary_) {
        if (!single || single->total != total_) {
            fail("a part of another file");
            return;
        }
        offset_ = single->first;
        left_ = single->last - single->first + 1;
    }
}

bool ByteRangesReader::fail(const std::string& why) {
    state_ = State::failed;
    problem_ = why;
    return false;
}

bool ByteRangesReader::finished() const {
    return state_ == State::done || (!boundary_ && state_ == State::data && left_ == 0);
}

bool ByteRangesReader::takeLine(const std::string& line) {
    if (state_ == State::boundary) {
        if (line.empty())
            return true;
        if (line == "--" + *boundary_ + "--") {
            state_ = State::done;
            return true;
        }
        if (line != "--" + *boundary_)
            return fail("a multipart body without its boundary");
        state_ = State::headers;
        part_.reset();
        return true;
    }
    // A part's headers, up to the empty line before its bytes.
    if (!line.empty()) {
        std::size_t colon = line.find(':');
        if (colon != std::string::npos &&
            lowered(trimmed(line.substr(0, colon))) == "content-range")
            part_ = parseContentRange(line.substr(colon + 1));
        return true;
    }
    if (!part_)
        return fail("a part without its range");
    if (part_->total != total_)
        return fail("a part of another file");
    offset_ = part_->first;
    left_ = part_->last - part_->first + 1;
    state_ = State::data;
    return true;
}

bool ByteRangesReader::feed(const unsigned char* bytes, std::size_t count) {
    std::size_t at = 0;
    while (at < count) {
        switch (state_) {
        case State::failed:
            return false;
        case State::done:
            return true; // the epilogue is ignored
        case State::data: {
            if (left_ == 0) {
                if (!boundary_)
                    return fail("more bytes than the range");
                state_ = State::boundary;
                continue;
            }
            std::size_t take = count - at < left_ ? count - at : static_cast<std::size_t>(left_);
            if (!write_(offset_, bytes + at, take))
                return fail("the part could not be written");
            offset_ += take;
            left_ -= take;
            at += take;
            break;
        }
        case State::boundary:
        case State::headers: {
            char c = static_cast<char>(bytes[at++]);
            if (c == '\n') {
                std::string line = line_;
                line_.clear();
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!takeLine(line))
                    return false;
            } else if (line_.size() == longestLine) {
                return fail("a multipart line without end");
            } else {
                line_ += c;
            }
            break;
        }
        }
    }
    if (state_ == State::data && left_ == 0 && boundary_)
        state_ = State::boundary;
    return state_ != State::failed;
}
