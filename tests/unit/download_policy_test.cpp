/*
 * Feeds protectionRefusal with tables of signer facts, installed build ages and site protections,
 * and compares the whole text it returns, where an empty string means the download may be used.
 * The first table covers publishers and signing times, the second file versions and the clock. The
 * clock is passed in as an argument, so the results do not depend on the day the tests run.
 */
#include "update/download_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(DownloadPolicy, SigningTimesReadAsUtc) {
    EXPECT_EQ(formatSigningTime(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(formatSigningTime(951782400), "2000-02-29 00:00:00 UTC");
    EXPECT_EQ(formatSigningTime(1797638459), "2026-12-19 00:00:59 UTC");
    // A time before 1970 must round down to the previous day; rounding towards zero would give a
    // negative time of day.
    EXPECT_EQ(formatSigningTime(-1), "1969-12-31 23:59:59 UTC");
}

TEST(DownloadPolicy, ProtectionsDecide) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    const std::string prefix = "The download of /v/x.exe ";
    const std::string notAccepted = prefix +
                                    "is not signed by a publisher this site accepts and is not "
                                    "used; its signer's chain holds ";
    // The publisher is judged before the time: "signer refused before the time" fails both checks,
    // yet expects only the publisher's message. One match anywhere in the chain is enough, as in
    // "issuing CA", where c is listed and the signer b is not. Equal signing times pass, so the
    // same build can be installed again.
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
        SignerFacts facts{k.chain, k.downloadTime, {}, {}, {}, {}};
        // No versions are given here, so the times alone decide. The clock stands an hour past the
        // latest time in the table, which keeps the rule about times ahead of it out of play.
        EXPECT_EQ(protectionRefusal(facts, {k.installedTime, std::nullopt}, k.protections,
                                    "/v/x.exe", 1797638459 + 3600),
                  k.refusal);
    }
}

TEST(DownloadPolicy, FileVersionsWhenBothHaveOneElseSigningTimesAndNeverAheadOfTheClock) {
    const std::string prefix = "The download of /v/x.exe ";
    constexpr std::int64_t now = 1797638459; // 2026-12-19 00:00:59 UTC
    constexpr std::uint64_t v1 = 0x0001000000000000, v2 = 0x0001000200030004;
    DownloadProtections on{{}, true};
    // The clock rule comes before the versions: now + 86400 is just accepted, while now + 86401 is
    // refused although v2 is newer than v1. Two versions then outweigh the times, so v2 signed
    // 1000 seconds earlier passes. With a version missing on either side the times are compared.
    struct Case {
        const char* name;
        std::optional<std::int64_t> downloadTime;
        std::optional<std::uint64_t> downloadVersion;
        BuildAge installed;
        std::string refusal;
    } cases[] = {
        {"newer version, older time", now - 1000, v2, {now, v1}, ""},
        {"same version", now - 1000, v1, {now, v1}, ""},
        {"older version, newer time",
         now,
         v1,
         {now - 1000, v2},
         prefix + "has the file version 1.0.0.0, older than the installed viewer's 1.2.3.4, and "
                  "is not used.\n"},
        {"download without a version: the times",
         now - 1000,
         std::nullopt,
         {now, v1},
         prefix + "was signed at 2026-12-18 23:44:19 UTC, before the installed viewer (signed at "
                  "2026-12-19 00:00:59 UTC), and is not used.\n"},
        {"installed without a version: the times", now, v1, {now - 1000, std::nullopt}, ""},
        {"a day ahead is still trusted", now + 86400, std::nullopt, {now, std::nullopt}, ""},
        {"more than a day ahead",
         now + 86401,
         v2,
         {now, v1},
         prefix + "was signed at 2026-12-20 00:01:00 UTC, more than a day ahead of this "
                  "computer's clock (2026-12-19 00:00:59 UTC), and is not used.\n"},
        // One installed before the rule blocks nothing.
        {"installed ahead of the clock", now - 1000, std::nullopt, {now + 90000, std::nullopt}, ""},
        {"neither has anything",
         std::nullopt,
         std::nullopt,
         {},
         prefix + "carries no signing time, which this site requires, and is not used.\n"},
        {"a version without a signing time", std::nullopt, v2, {now, v1}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SignerFacts facts{{}, k.downloadTime, {}, {}, k.downloadVersion, {}};
        EXPECT_EQ(protectionRefusal(facts, k.installed, on, "/v/x.exe", now), k.refusal);
        // Without the option none of it counts.
        EXPECT_EQ(protectionRefusal(facts, k.installed, {}, "/v/x.exe", now), "");
    }
    // The first part has its top bit set and must still come out as 65535, not as a negative
    // number.
    EXPECT_EQ(formatFileVersion(0xffff000100020003), "65535.1.2.3");
}

} // namespace
