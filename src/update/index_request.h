// A GET of a build's block index, its body kept in memory up to a bound.
#pragma once

#include "transport/http_client.h"

#include <cstdint>
#include <vector>

// An index larger than this is not read (a 2 GB build in 1 KiB blocks needs 24 MiB).
constexpr std::uint64_t largestIndex = 32u << 20;

class IndexRequest : public HttpRequest {
  public:
    IndexRequest() { logsUnexpectedStatus = false; }
    bool onBodyStart() override { return !(announcedLength && *announcedLength > largestIndex); }
    bool onData(const unsigned char* bytes, std::uint32_t count) override {
        if (bytes_.size() + count > largestIndex)
            return false;
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        return true;
    }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

  private:
    std::vector<unsigned char> bytes_;
};
