// What a -delta update takes from the update server: the block index beside the
// build, and the 206 answer to a request for several ranges.
//
// The input's first byte chooses: even, the rest is a block index; odd, the rest
// is a multipart/byteranges body with the boundary "B" of a file of 4096 bytes.
#include "fuzz_support.h"
#include "update/block_index.h"
#include "update/byte_ranges.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned char* rest = data + 1;
    std::size_t count = size - 1;
    if (data[0] % 2 == 0) {
        std::string problem;
        std::optional<BlockIndex> index = parseBlockIndex(rest, count, problem);
        FUZZ_CHECK(index.has_value() == problem.empty());
        if (index) {
            // What was read writes back to the very same bytes.
            std::vector<unsigned char> again = serializeBlockIndex(*index);
            FUZZ_CHECK(again == std::vector<unsigned char>(rest, rest + count));
        }
        return 0;
    }
    constexpr std::uint64_t total = 4096;
    std::vector<unsigned char> file(total);
    ByteRangesReader reader("B", std::nullopt, total,
                            [&](std::uint64_t offset, const unsigned char* bytes, std::size_t n) {
                                FUZZ_CHECK(offset + n <= total);
                                std::copy(bytes, bytes + n, file.begin() + static_cast<long>(offset));
                                return true;
                            });
    // In two pieces, as a transport may hand the body over.
    std::size_t half = count / 2;
    if (reader.feed(rest, half))
        reader.feed(rest + half, count - half);
    return 0;
}
