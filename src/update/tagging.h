// Stamping the site's tag text into a downloaded viewer executable, and the
// fingerprint of a tag text that the record file keeps.
#pragma once

// The tag marker is the one the unstamped configuration block begins with.
#include "request/site_configuration.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Where `tagText` and its NUL may be written in data of `count` bytes whose
// first tag marker starts at `markerOffset`: only where more than 100 bytes
// follow the marker's first character and the text with its NUL ends within
// the data. Absent when the marker does not count.
std::optional<std::size_t> stampOffset(std::optional<std::size_t> markerOffset, std::size_t count,
                                       std::size_t tagLength);

// Where `tagText` of `tagLength` characters would be stamped into `data`.
std::optional<std::size_t> tagStampOffset(const unsigned char* data, std::size_t count,
                                          std::size_t tagLength);

// Writes `tagText` with its NUL over the first tag marker in `data`; false,
// with the data unchanged, when there is no marker that counts (stampOffset).
bool stampTag(unsigned char* data, std::size_t count, const std::string& tagText);

// The fingerprint of a non-empty tag text: two characters of a fixed alphabet
// for each character, then a closing pair (2n + 2 characters).
std::string scrambleTag(const std::string& tagText);

// Finds the first tag marker in data that arrives chunk by chunk.
class TagMarkerScanner {
  public:
    void feed(const unsigned char* bytes, std::size_t count);
    // Offset of the first marker seen so far.
    std::optional<std::size_t> firstMarker() const { return first_; }
    std::size_t total() const { return total_; }

  private:
    std::optional<std::size_t> first_;
    std::size_t total_ = 0;
    std::vector<unsigned char> tail_; // the last bytes, for a marker split across chunks
};
