/*
 * Checks when a server's answer may be appended to a partly downloaded file. continuesKeptPart
 * gets the Content-Range text, the body length if known, the size already kept and the full size,
 * and agrees only if the range runs from the kept end to the last byte.
 */
#include "update/resume_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ContentRange, OnlyTheRestOfTheKeptFileIsAppended) {
    // With 300000 bytes kept, the next offset is 300000, the last 999999, and 700000 bytes are
    // due.
    constexpr std::uint64_t kept = 300000, total = 1000000;
    struct {
        const char* name;
        std::optional<std::string> range;
        std::optional<std::uint64_t> length;
        bool appended;
    } cases[] = {
        {"the rest", "bytes 300000-999999/1000000", total - kept, true},
        {"the rest, no length", "bytes 300000-999999/1000000", std::nullopt, true},
        {"from the start", "bytes 0-999999/1000000", total, false},
        {"4096 before", "bytes 295904-999999/1000000", total - kept + 4096, false},
        {"4096 after", "bytes 304096-999999/1000000", total - kept - 4096, false},
        // Chunked: no length to give the wrong start away.
        {"4096 before, no length", "bytes 295904-999999/1000000", std::nullopt, false},
        {"4096 after, no length", "bytes 304096-999999/1000000", std::nullopt, false},
        {"another total", "bytes 300000-1000000/1000001", total + 1 - kept, false},
        {"total unknown", "bytes 300000-999999/*", total - kept, false},
        {"not to the end", "bytes 300000-999998/1000000", total - kept - 1, false},
        {"length differs", "bytes 300000-999999/1000000", total - kept + 1, false},
        {"not a range", "300000-999999/1000000", total - kept, false},
        {"no Content-Range", std::nullopt, total - kept, false},
    };
    // A missing length is no obstacle, but a missing range is. In "4096 before" the length 704096
    // fits its range, so only the wrong start gives it away; appending it would repeat 4096 bytes.
    for (const auto& c : cases)
        EXPECT_EQ(continuesKeptPart(c.range, c.length, kept, total), c.appended) << c.name;
}

} // namespace
