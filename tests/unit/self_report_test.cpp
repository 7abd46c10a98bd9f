#include "startup/self_report.h"
#include "support/masking.h"

#include <gtest/gtest.h>

TEST(SelfReport, OnlyAsTheOnlyArgument) {
    struct Case {
        const char* arguments;
        SelfReport asked;
    } cases[] = {
        {"--version", SelfReport::Version},   {"--help", SelfReport::Help},
        {"--diagnose", SelfReport::Diagnose}, {"--version ", SelfReport::Version},
        {"--version -patid 1", SelfReport::None}, {"-patid --version", SelfReport::None},
        {"--VERSION", SelfReport::None},      {"", SelfReport::None},
        {"-version", SelfReport::None},
        {"--check-signature", SelfReport::CheckSignature},
        {"--check-signature -patid 1", SelfReport::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(selfReportAsked(c.arguments), c.asked) << c.arguments;
}

TEST(MaskUserInfo, UserAndPasswordOfTheAuthorityOnly) {
    struct Case {
        const char* address;
        const char* shown;
    } cases[] = {
        {"https://u:p@host:443/x", "https://********@host:443/x"},
        {"http://u@host/x", "http://********@host/x"},
        {"http://host/a@b", "http://host/a@b"},
        {"http://a@b:c@host/x", "http://********@host/x"},
        {"fclient://host/x", "fclient://host/x"},
        {"proxy:8080", "proxy:8080"},
        {"http://u:p@host", "http://********@host"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskUserInfo(c.address), c.shown) << c.address;
}
