// Masking of "-key " values in the logged start line, and the range masker
// under it with arbitrary ranges.
#include "fuzz_support.h"
#include "request/start_options.h"
#include "startup/run_sequence.h"
#include "support/masking.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::size_t occurrences(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1))
        ++count;
    return count;
}

void maskParsedKeys(const std::string& text) {
    StartOptions options;
    (void)options.parseCommandLine(text.c_str());
    std::string logged = loggedArguments(options);
    // Every key value the parser read is replaced, so the last one turns up
    // fewer times than in the text (a key made of mask characters aside).
    if (!options.key.empty() && options.key.find('*') == std::string::npos)
        FUZZ_CHECK(occurrences(logged, options.key) <
                   occurrences(options.rawArguments.value_or(""), options.key));
    if (options.keyValueRanges.empty())
        FUZZ_CHECK(logged == options.rawArguments.value_or(""));
}

void maskChosenRanges(FuzzedDataProvider& input) {
    std::vector<TextRange> ranges(input.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (TextRange& range : ranges) {
        range.begin = input.ConsumeIntegralInRange<std::size_t>(0, 300);
        range.end = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    }
    std::string text = input.ConsumeRemainingBytesAsString();
    std::string masked = maskRanges(text, ranges);
    std::size_t hidden = 0;
    for (const TextRange& range : ranges)
        if (range.begin < range.end && range.begin < text.size())
            ++hidden;
    if (hidden == 0)
        FUZZ_CHECK(masked == text);
    else
        FUZZ_CHECK(masked.find(secretMask) != std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    FuzzedDataProvider input(data + 1, size - 1);
    if (data[0] & 1)
        maskChosenRanges(input);
    else
        maskParsedKeys(input.ConsumeRemainingBytesAsString());
    return 0;
}
