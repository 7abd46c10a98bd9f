// The plain command-line parser over any argument text.
#include "fuzz_support.h"
#include "request/command_line.h"
#include "request/start_options.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The argument text is NUL-terminated; a NUL inside the input ends it early.
    std::string text(reinterpret_cast<const char*>(data), size);
    StartOptions options;
    int result = options.parseCommandLine(text.c_str());
    FUZZ_CHECK(result == 0 || result == 1 || result == 3);
    FUZZ_CHECK(options.positionalCount >= 0 && options.positionalCount <= 5);
    FUZZ_CHECK(options.unsupportedList.size() <= 63);
    if (result == 0)
        FUZZ_CHECK(options.viewerPort >= 1 && options.viewerPort <= 65534);
    return 0;
}
