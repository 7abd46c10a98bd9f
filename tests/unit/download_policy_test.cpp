#include "update/download_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(DownloadPolicy, SigningTimesReadAsUtc) {
    EXPECT_EQ(formatSigningTime(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(formatSigningTime(951782400), "2000-02-29 00:00:00 UTC");
    EXPECT_EQ(formatSigningTime(1797638459), "2026-12-19 00:00:59 UTC");
    EXPECT_EQ(formatSigningTime(-1), "1969-12-31 23:59:59 UTC");
}

TEST(DownloadPolicy, ProtectionsDecide) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    const std::string prefix = "The download of /v/x.exe ";
    const std::string notAccepted = prefix +
                                    "is not signed by a publisher this site accepts and is not "
                                    "used; its signer's chain holds ";
    struct Case {
        const char* name;
        std::vector<std::string> chain;
        std::optional<std::int64_t> downloadTime, installedTime;
        DownloadProtections protections;
        std::string refusal;
    } cases[] = {
        {"nothing asked", {b}, std::nullopt, 100, {}, ""},
        {"signer itself", {a, c}, 1, 1, {{a}}, ""},
        {"issuing CA", {b, c}, 1, 1, {{a, c}}, ""},
        {"other publisher", {b, c}, 1, 1, {{a}}, notAccepted + b + "," + c + ".\n"},
        {"empty chain", {}, 1, 1, {{a}}, notAccepted + "no certificate.\n"},
        {"signer refused before the time",
         {b},
         std::nullopt,
         5,
         {{a}, true},
         notAccepted + b + ".\n"},
        {"newer", {a}, 200, 100, {{}, true}, ""},
        {"same time", {a}, 100, 100, {{}, true}, ""},
        {"older",
         {a},
         0,
         1797638459,
         {{}, true},
         prefix + "was signed at 1970-01-01 00:00:00 UTC, before the installed viewer (signed "
                  "at 2026-12-19 00:00:59 UTC), and is not used.\n"},
        {"older, no downgrade off", {a}, 0, 100, {}, ""},
        {"installed has no time", {a}, 0, std::nullopt, {{}, true}, ""},
        {"download has no time",
         {a},
         std::nullopt,
         std::nullopt,
         {{}, true},
         prefix + "carries no signing time, which this site requires, and is not used.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SignerFacts facts{k.chain, k.downloadTime, {}, {}};
        EXPECT_EQ(protectionRefusal(facts, k.installedTime, k.protections, "/v/x.exe"), k.refusal);
    }
}

} // namespace
