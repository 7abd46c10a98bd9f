#include "update/phased_rollout.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr std::int64_t hour = 3600;
constexpr std::int64_t published = 1797000000; // the build's Last-Modified

TEST(PhasedRollout, TheGroupIsTheFirstEightBytesOfTheIdsSha256ModuloSeven) {
    struct {
        const char* id;
        int group;
    } cases[] = {
        {"00000000000000000000000000000001", 0},
        {"00000000000000000000000000000005", 1},
        {"0123456789abcdef0123456789abcdef", 2},
        {"00000000000000000000000000000006", 3},
        {"00000000000000000000000000000002", 4},
        {"00000000000000000000000000000004", 5},
        {"ffffffffffffffffffffffffffffffff", 6},
        // The file's line end and blanks around it do not count.
        {"  0123456789abcdef0123456789abcdef\n", 2},
        {"0123456789abcdef0123456789abcdef\r\n", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phaseGroupOf(c.id), c.group) << c.id;
}

TEST(PhasedRollout, MachinesSpreadOverEveryGroup) {
    std::set<int> seen;
    for (int i = 0; i < 100; ++i)
        seen.insert(phaseGroupOf("machine-" + std::to_string(i)));
    EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(PhasedRollout, GroupGTakesABuildOnceItIsGTimesHoursOld) {
    struct {
        int group;
        std::uint32_t hours;
        std::optional<std::int64_t> lastModified;
        std::int64_t age; // now - published
        bool installed;
        bool takeNow;
        std::optional<std::int64_t> reachesAt;
    } cases[] = {
        // The canary wave at once, also for a build dated ahead of this clock.
        {0, 24, published, 0, true, true, published},
        {0, 24, published, -5 * hour, true, true, published},
        // An hour old under -phased 24: only group 0.
        {1, 24, published, hour, true, false, published + 24 * hour},
        {6, 24, published, hour, true, false, published + 6 * 24 * hour},
        // Exactly g x HOURS old is old enough; a second less is not.
        {3, 24, published, 72 * hour, true, true, published + 72 * hour},
        {3, 24, published, 72 * hour - 1, true, false, published + 72 * hour},
        // Eight days old: every group.
        {6, 24, published, 8 * 24 * hour, true, true, published + 6 * 24 * hour},
        {6, 1, published, 6 * hour, true, true, published + 6 * hour},
        // No viewer installed: at once, whatever the group and the age.
        {6, 24, published, 0, false, true, std::nullopt},
        // A Last-Modified that is no date cannot be phased: at once.
        {5, 24, std::nullopt, 0, true, true, std::nullopt},
        // A largest wave does not overflow.
        {6, 8760, published, hour, true, false, published + 6 * 8760 * hour},
    };
    for (const auto& c : cases) {
        PhaseDecision decision =
            decidePhase(c.group, c.hours, c.lastModified, published + c.age, c.installed);
        EXPECT_EQ(decision.takeNow, c.takeNow) << "group " << c.group << " age " << c.age;
        EXPECT_EQ(decision.reachesAt, c.reachesAt) << "group " << c.group << " age " << c.age;
    }
}

} // namespace
