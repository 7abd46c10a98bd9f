#include "transport/http_client.h"
#include "update/resume_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ContentRange, ReadOnlyInItsOneForm) {
    struct {
        const char* text;
        bool read;
        std::uint64_t first, last;
        std::optional<std::uint64_t> total;
    } cases[] = {
        {"bytes 300000-1348575/1348576", true, 300000, 1348575, 1348576},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes 5-9/*", true, 5, 9, std::nullopt},
        {"bytes 9-5/10", false, 0, 0, std::nullopt},   // last before first
        {"bytes 5-9/9", false, 0, 0, std::nullopt},    // beyond the file
        {"bytes */10", false, 0, 0, std::nullopt},     // the form of a 416
        {"bytes 5-9/10 ", false, 0, 0, std::nullopt},
        {"items 5-9/10", false, 0, 0, std::nullopt},
        {"bytes -5-9/10", false, 0, 0, std::nullopt},
        {"bytes 5-9/99999999999999999999", false, 0, 0, std::nullopt},
        {"", false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        HttpRequest::ContentRange range;
        ASSERT_EQ(parseContentRange(c.text, range), c.read) << c.text;
        if (!c.read)
            continue;
        EXPECT_EQ(range.first, c.first) << c.text;
        EXPECT_EQ(range.last, c.last) << c.text;
        EXPECT_EQ(range.total, c.total) << c.text;
    }
}

TEST(ContentRange, OnlyTheRestOfTheKeptFileIsAppended) {
    constexpr std::uint64_t kept = 300000, total = 1000000;
    using Range = HttpRequest::ContentRange;
    struct {
        const char* name;
        std::optional<Range> range;
        std::optional<std::uint64_t> length;
        bool appended;
    } cases[] = {
        {"the rest", Range{kept, total - 1, total}, total - kept, true},
        {"the rest, no length", Range{kept, total - 1, total}, std::nullopt, true},
        {"from the start", Range{0, total - 1, total}, total, false},
        {"4096 before", Range{kept - 4096, total - 1, total}, total - kept + 4096, false},
        {"4096 after", Range{kept + 4096, total - 1, total}, total - kept - 4096, false},
        {"another total", Range{kept, total, total + 1}, total + 1 - kept, false},
        {"total unknown", Range{kept, total - 1, std::nullopt}, total - kept, false},
        {"not to the end", Range{kept, total - 2, total}, total - kept - 1, false},
        {"length differs", Range{kept, total - 1, total}, total - kept + 1, false},
        {"no Content-Range", std::nullopt, total - kept, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(continuesKeptPart(c.range, c.length, kept, total), c.appended) << c.name;
}

} // namespace
