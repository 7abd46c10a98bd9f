// The HTTP bridge's input buffer with data arriving in pieces: lines split
// across reads, a CR LF pair torn apart, the buffer filling up and moving its
// unread bytes to the front. The lines must be those of the whole stream.
#include "fuzz_support.h"
#include "net/line_reader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The lines of a stream as the bridge reads them: up to the first CR, LF or
// NUL; a CR or LF takes the byte after it along.
struct StreamModel {
    std::string stream;
    std::size_t pos = 0;

    // -1 no line yet, -n a line of n characters that does not fit, else the length.
    int next(std::int32_t size, std::string& line) {
        if (pos >= stream.size())
            return -1;
        std::size_t end = stream.find_first_of(std::string("\r\n\0", 3), pos);
        if (end == std::string::npos)
            return -1;
        int length = static_cast<int>(end - pos);
        if (length > size - 1)
            return -length;
        line = stream.substr(pos, end - pos);
        pos = end + 1 + (stream[end] != '\0' ? 1 : 0);
        return length;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::int32_t capacity = input.ConsumeIntegralInRange<std::int32_t>(1, 2048);
    std::int32_t lineSize = input.ConsumeIntegralInRange<std::int32_t>(1, 512);
    LineReader reader(nullptr, capacity);
    StreamModel model;
    std::vector<char> out(static_cast<std::size_t>(lineSize));

    while (input.remaining_bytes() > 0) {
        std::int32_t wanted = input.ConsumeIntegralInRange<std::int32_t>(0, 600);
        std::string chunk = input.ConsumeBytesAsString(static_cast<std::size_t>(wanted));
        std::int32_t granted = -1;
        char* target = reader.reserve(static_cast<std::int32_t>(chunk.size()), granted);
        FUZZ_CHECK(granted >= 0 && granted <= static_cast<std::int32_t>(chunk.size()));
        std::memcpy(target, chunk.data(), static_cast<std::size_t>(granted));
        reader.commit(granted);
        model.stream.append(chunk, 0, static_cast<std::size_t>(granted));
        FUZZ_CHECK(reader.offset() >= 0 && reader.offset() + reader.length() <= capacity);

        for (;;) {
            std::string expected;
            int want = model.next(lineSize, expected);
            int got = reader.extractLine(out.data(), lineSize);
            FUZZ_CHECK(got == want);
            if (got < 0) {
                if (got != -1)
                    return 0; // the bridge answers a line that does not fit and stops
                break;
            }
            FUZZ_CHECK(std::string(out.data(), static_cast<std::size_t>(got)) == expected &&
                       out[static_cast<std::size_t>(got)] == '\0');
        }
    }
    return 0;
}
