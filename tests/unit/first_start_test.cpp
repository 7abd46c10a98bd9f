/*
 * Checks how the first start of the viewer is judged and watched, and how recorded download
 * protections compare with a site's own. The watch runs against a scripted process that counts its
 * waits, so the expected number of steps shows when watching stopped. The comparison hands
 * recorded text and a protections value to checkCovers, and the last checks pin the text that
 * protectionsText writes.
 */
#include "request/site_protections.h"
#include "startup/first_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A process that ends after `runs` steps with `end` (never, when absent).
class ScriptedProcess : public WatchedProcess {
  public:
    ScriptedProcess(int runs, std::optional<ProcessEnd> end) : runs_(runs), end_(end) {}
    std::optional<ProcessEnd> waitForEnd(unsigned) override {
        ++steps;
        // runs_ drops by one on each wait: with runs 3, the first three waits report a running
        // process and the fourth returns the end. Without an end the answer stays empty however
        // many waits follow.
        if (runs_-- > 0 || !end_)
            return std::nullopt;
        return end_;
    }
    int steps = 0;

  private:
    int runs_;
    std::optional<ProcessEnd> end_;
};

TEST(FirstStart, FailedOnlyForANonZeroExitCodeOrASignal) {
    struct {
        std::optional<ProcessEnd> end;
        bool failed;
        const char* text;
    } cases[] = {
        {ProcessEnd{false, 3}, true, "exit code 3"},
        {ProcessEnd{true, 11}, true, "signal 11"},
        {ProcessEnd{false, 0xC0000005u}, true, "exit code 3221225477"},
        // It handed the request to a viewer already running.
        {ProcessEnd{false, 0}, false, "exit code 0"},
        {std::nullopt, false, nullptr}, // still running at the watch's end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failedFirstStart(c.end), c.failed) << (c.text ? c.text : "running");
        // The text is null just where no end is given, so this guard also keeps null out of the
        // comparison.
        if (c.end) {
            EXPECT_EQ(processEndText(*c.end), c.text);
        }
    }
}

TEST(FirstStart, WatchEndsAtTheEndTheAnswerOrTheWindow) {
    struct {
        const char* name;
        int runs;                      // steps before the process ends
        std::optional<ProcessEnd> end; // how it ends
        int answersAfter;              // steps before the viewer answers (-1: never)
        unsigned window;
        bool ended;
        int steps; // -1: at least one, bounded by the window
    } cases[] = {
        {"ends at once", 0, ProcessEnd{false, 2}, -1, 10000, true, 1},
        {"ends before it answers", 3, ProcessEnd{true, 6}, 5, 10000, true, 4},
        {"answers before it ends", 5, ProcessEnd{false, 2}, 2, 10000, false, 3},
        {"neither, window over", 1000000, std::nullopt, -1, 30, false, -1},
    };
    for (const auto& c : cases) {
        ScriptedProcess process(c.runs, c.end);
        int asked = 0;
        // asked rises by one per call, so with answersAfter 2 the third call is the first to say
        // yes. The 3 steps expected there mean that a wait comes before the question in each
        // round.
        auto answers = [&] { return c.answersAfter >= 0 && ++asked > c.answersAfter; };
        std::optional<ProcessEnd> end = watchFirstStart(process, answers, c.window, 5);
        EXPECT_EQ(end.has_value(), c.ended) << c.name;
        if (c.ended) {
            EXPECT_EQ(end->code, c.end->code) << c.name;
        }
        if (c.steps >= 0) {
            EXPECT_EQ(process.steps, c.steps) << c.name;
        } else {
            EXPECT_GE(process.steps, 1) << c.name;
        }
    }
}

TEST(CheckCovers, RecordedProtectionsMeetOwnOnlyWhenAtLeastAsStrong) {
    const std::string a(64, 'a'), b(64, 'b');
    auto own = [](std::vector<std::string> signers, bool noDowngrade) {
        DownloadProtections p;
        p.signers = std::move(signers);
        p.noDowngrade = noDowngrade;
        return p;
    };
    // A record covers when it is no weaker: its signers must all be among the own ones, and a
    // required nodowngrade must be recorded. Signer a covers own a and b, but a,b does not cover a
    // alone. An empty record fails even against a site without protections.
    struct {
        std::string recorded;
        DownloadProtections own;
        bool covers;
    } cases[] = {
        {"signers=", own({}, false), true},
        {"signers=", own({a}, false), false}, // any publisher was accepted
        {"signers=", own({}, true), false},
        {"signers=" + a, own({a, b}, false), true},
        {"signers=" + a + "," + b, own({a}, false), false},
        {"signers=" + a + " nodowngrade", own({a}, true), true},
        {"signers=" + a + " nodowngrade", own({}, false), true},
        {"signers=" + b + " nodowngrade", own({a}, true), false},
        {"signers=nonsense", own({a}, false), false},
        {"", own({}, false), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkCovers(c.recorded, c.own), c.covers) << c.recorded;
    EXPECT_EQ(protectionsText(own({a, b}, true)), "signers=" + a + "," + b + " nodowngrade");
    EXPECT_EQ(protectionsText(own({}, false)), "signers=");
}

} // namespace
