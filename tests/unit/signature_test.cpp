#include "signature/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A TSTInfo as osslsigncode's time-stamping authority makes it, genTime 2022-04-15 05:20:00 UTC.
const std::string tstInfo =
    "306E02010106042A0304013031300D060960864801650304020105000420052F2DE07BC7C7477202E0CA7AEE"
    "EA5F2BEE64ACD1072CD5B313CC0AF59FEB31020900F4B02526B8E5B5E6180F32303232303431353035323030"
    "305A300A020101800201F48101640208721E9FAD7E7D745C";

TEST(Signature, TimestampTokenTime) {
    struct Case {
        const char* name;
        std::string hex;
        std::optional<std::int64_t> time;
    } cases[] = {
        {"TSTInfo", tstInfo, 1650000000},
        {"wrapped in its OCTET STRING", "0470" + tstInfo, 1650000000},
        {"cut short", tstInfo.substr(0, 100), std::nullopt},
        {"no genTime", "3003020101", std::nullopt},
        {"not a sequence", "0201010000", std::nullopt},
        {"month 13", "3014020101180F32303232313331353035323030305A", std::nullopt},
        {"leap day", "3014020101180F32303234303232393030303030305A", 1709164800},
        {"with a fraction", "3018020101181332303234303232393030303030302E3132335A", 1709164800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = fromHex(c.hex);
        EXPECT_EQ(timestampTokenTime(bytes.data(), bytes.size()), c.time);
    }
    EXPECT_EQ(timestampTokenTime(nullptr, 0), std::nullopt);
}

} // namespace
