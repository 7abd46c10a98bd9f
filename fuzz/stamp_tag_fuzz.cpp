// Stamping the tag text into a downloaded executable's bytes.
//
// The input holds the tag text, where to plant a tag marker (so that stamping
// near the end of the data is reached often) and the data itself.
#include "fuzz_support.h"
#include "update/tagging.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::string tagText = input.ConsumeRandomLengthString(1100);
    tagText.resize(std::strlen(tagText.c_str())); // a tag text is NUL-terminated
    bool plant = input.ConsumeBool();
    std::size_t plantAt = input.ConsumeIntegral<std::uint16_t>();
    std::vector<unsigned char> bytes = input.ConsumeRemainingBytes<unsigned char>();
    if (bytes.empty()) {
        unsigned char none = 0;
        FUZZ_CHECK(!stampTag(&none, 0, tagText));
        return 0;
    }
    if (plant && plantAt + tagMarker.size() <= bytes.size())
        std::memcpy(bytes.data() + plantAt, tagMarker.data(), tagMarker.size());

    // Exactly the data's size on the heap, so a write past it is caught.
    std::unique_ptr<unsigned char[]> block(
        new unsigned char[std::max<std::size_t>(bytes.size(), 1)]);
    std::memcpy(block.get(), bytes.data(), bytes.size());
    std::optional<std::size_t> at = tagStampOffset(block.get(), bytes.size(), tagText.size());
    bool stamped = stampTag(block.get(), bytes.size(), tagText);
    FUZZ_CHECK(stamped == at.has_value());
    if (!stamped) {
        FUZZ_CHECK(std::memcmp(block.get(), bytes.data(), bytes.size()) == 0);
        return 0;
    }
    std::size_t begin = *at, end = begin + tagText.size() + 1;
    FUZZ_CHECK(end <= bytes.size());
    FUZZ_CHECK(std::memcmp(bytes.data() + begin, tagMarker.data(), tagMarker.size()) == 0);
    FUZZ_CHECK(std::memcmp(block.get() + begin, tagText.c_str(), tagText.size() + 1) == 0);
    FUZZ_CHECK(std::memcmp(block.get(), bytes.data(), begin) == 0);
    FUZZ_CHECK(std::memcmp(block.get() + end, bytes.data() + end, bytes.size() - end) == 0);
    return 0;
}
