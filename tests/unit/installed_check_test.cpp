#include "update/installed_check.h"
#include "update/tagging.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A viewer's bytes around its configuration block: the marker, the block's
// "X" filler, and text on either side (one with the tag text and a NUL in it).
std::string viewerBytes() {
    return std::string("head -norisport\0tail", 20) + std::string(tagMarker) +
           std::string(462, 'X') + "ENDOFMEM" + std::string(200, 'z');
}

TEST(UnstampTag, GivesBackTheBytesAsPublished) {
    const std::string published = viewerBytes();
    for (const std::string& tag :
         {std::string("-norisport"), std::string(49, 't'), std::string(120, 'l')}) {
        std::string bytes = published;
        auto* data = reinterpret_cast<unsigned char*>(bytes.data());
        ASSERT_TRUE(stampTag(data, bytes.size(), tag)) << tag.size();
        ASSERT_NE(bytes, published);
        // The same text standing elsewhere without the filler behind it is left alone.
        EXPECT_TRUE(unstampTag(bytes, tag)) << tag.size();
        EXPECT_EQ(bytes, published) << tag.size();
    }
}

TEST(UnstampTag, RefusesBytesWithoutTheStampedTag) {
    std::string bytes = viewerBytes();
    EXPECT_FALSE(unstampTag(bytes, "-other")); // never stamped with this text
    std::string stamped = bytes;
    auto* data = reinterpret_cast<unsigned char*>(stamped.data());
    ASSERT_TRUE(stampTag(data, stamped.size(), "-a"));
    std::string cut = stamped.substr(0, stamped.find(std::string("-a") + '\0') + 3);
    EXPECT_FALSE(unstampTag(cut, "-a")); // nothing of the filler behind it
}

} // namespace
