// The line records beside the viewer: lines split at "\r\n" only.
#include "update/line_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LineRecord, SplitsAtEveryLineEndOrAtMostSoMany) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        std::size_t most;
        Lines lines;
    } cases[] = {
        {"", 99, {""}},
        {"a", 99, {"a"}},
        {"a\r\nb", 99, {"a", "b"}},
        {"a\r\n", 99, {"a", ""}},
        {"\r\n\r\n", 99, {"", "", ""}},
        {"a\nb\rc", 99, {"a\nb\rc"}}, // a lone CR or LF is no line end
        {"a\r\nb\r\nc\r\nd", 3, {"a", "b", "c\r\nd"}},
        {"a\r\nb\r\nc\r\nd", 1, {"a\r\nb\r\nc\r\nd"}},
        {"a\r\nb", 3, {"a", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordLines(c.text, c.most), c.lines) << c.text << " / " << c.most;
}

} // namespace
