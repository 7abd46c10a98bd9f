/*
 * Checks how StartOptions::parseCommandLine turns one unsplit argument string into fields.
 * Accepted lines are run through a small check of the fields they set; refused ones are compared
 * by return code and logged message. A LogCapture made before the call collects what the parser
 * reports. Each case starts from new options, so values seen afterwards come from that line or
 * from the defaults, except for epicHash, which lives outside the options.
 */
#include "log_capture.h"
#include "request/command_line.h"
#include "request/start_options.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Check = std::function<void(const StartOptions&)>;

// The check looks only at the fields its line is about, so other effects of the line go unnoticed
// unless the loop below tests them.
struct Case {
    const char* arguments;
    Check check;
};

// How a value is read depends on the option: -patid takes a quoted text and drops the quotes,
// while -acc takes a plain word. A value may also be written directly against some options, as in
// "-httpbridgeport8080".
TEST(CommandLine, OptionsReachTheirFields) {
    const Case cases[] = {
        {"-patid \"Doe John\" -acc 77",
         [](const StartOptions& o) {
             EXPECT_EQ(o.patientId, "Doe John");
             EXPECT_EQ(o.accessionNumber, "77");
             // Counts options, not their values: two here, from four words.
             EXPECT_EQ(o.optionCount, 2);
         }},
        // A word keeps its quote and stops at the blank; the rest is a bare word.
        {"-acc \"A 1\"",
         [](const StartOptions& o) {
             EXPECT_EQ(o.accessionNumber, "\"A");
             EXPECT_EQ(o.positionalCount, 1);
             EXPECT_EQ(o.positional[0], "1\"");
         }},
        {"-siuid \"1.2 3.4\" -host viewerhost -port 65534 -user u1 -key secret",
         [](const StartOptions& o) {
             EXPECT_EQ(o.studyUids, "1.2 3.4");
             EXPECT_EQ(o.viewerHost, "viewerhost");
             // Nobody sets this directly; naming a host does it.
             EXPECT_TRUE(o.remoteViewer);
             // The highest port accepted, as 65535 is refused further down.
             EXPECT_EQ(o.viewerPort, 65534);
             EXPECT_EQ(o.remoteSystemUser, "u1");
             EXPECT_EQ(o.key, "secret");
         }},
        {"-group x -group \"y z\"",
         [](const StartOptions& o) {
             // A repeated -group adds to the list, whereas a repeated -patid keeps just the last
             // value.
             EXPECT_EQ(o.groups, (std::vector<std::string>{"x", "y z"}));
         }},
        {"-patid 1 -patid 2", [](const StartOptions& o) { EXPECT_EQ(o.patientId, "2"); }},
        {"-import", [](const StartOptions& o) { EXPECT_EQ(o.importPath, ""); }},
        {"-importC:\\x", [](const StartOptions& o) { EXPECT_EQ(o.importPath, "C:\\x"); }},
        {"-import \"C:\\a b\"", [](const StartOptions& o) { EXPECT_EQ(o.importPath, "C:\\a b"); }},
        {"-httpbridgeport8080", [](const StartOptions& o) { EXPECT_EQ(o.httpBridgePort, 8080); }},
        {"-folder \"C:\\my temp\" -application_version 5.4",
         [](const StartOptions& o) {
             EXPECT_EQ(o.folder, "C:\\my temp");
             EXPECT_EQ(o.applicationVersion, "5.4");
         }},
        {"-test", [](const StartOptions& o) { EXPECT_EQ(o.applicationVersion, "test"); }},
        {"-cdviewer -nop -terminate",
         [](const StartOptions& o) {
             EXPECT_TRUE(o.cdViewer);
             EXPECT_TRUE(o.terminate);
             // -nop sets no field checked here but is counted like the others.
             EXPECT_EQ(o.optionCount, 3);
         }},
        // An option without a blank written against the next word eats its first character.
        {"-terminate-x",
         [](const StartOptions& o) {
             EXPECT_TRUE(o.terminate);
             EXPECT_EQ(o.positional[0], "x");
         }},
        {"-epicfolder \"C:\\e f\"",
         [](const StartOptions& o) {
             EXPECT_TRUE(o.epicFolderGiven);
             EXPECT_EQ(o.epicFolder, "C:\\e f");
         }},
        {"-epichash abc", [](const StartOptions&) { EXPECT_EQ(epicHash, "abc"); }},
        {"-patid 1 -- -x \"y\"",
         [](const StartOptions& o) {
             EXPECT_EQ(o.patientId, "1");
             // Everything behind "--" is kept as written, quotes included, and is neither parsed
             // nor counted as an option.
             EXPECT_EQ(o.passThroughArgs, "-x \"y\"");
             EXPECT_EQ(o.optionCount, 1);
         }},
        {"--x y", [](const StartOptions& o) { EXPECT_EQ(o.passThroughArgs, "x y"); }},
        {"a b \"\" d e",
         [](const StartOptions& o) {
             // Five bare words are the most that fit; a sixth is refused, as "a b c d e f g" shows
             // below.
             EXPECT_EQ(o.positionalCount, 5);
             EXPECT_EQ(o.positional[1], "b");
             EXPECT_EQ(o.positional[2], ""); // given, though empty
             EXPECT_EQ(o.positional[4], "e");
         }},
        {"   ",
         [](const StartOptions& o) {
             EXPECT_EQ(o.optionCount, 0);
             EXPECT_EQ(o.positionalCount, 0);
             // The raw text is kept even when it holds only blanks.
             EXPECT_EQ(o.rawArguments, "   ");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        StartOptions options;
        LogCapture log;
        // Fatal on failure, so that the check does not run on half-filled options.
        ASSERT_EQ(options.parseCommandLine(c.arguments), 0) << log.messages();
        EXPECT_EQ(log.messages(), "");
        EXPECT_EQ(options.rawArguments, c.arguments);
        c.check(options);
    }
}

// Unsupported options do not fail the line; their names are gathered in order, each with its
// blank. Two still have an effect: -ris_pat_id fills the patient ID and -ris_exam_id the accession
// number.
TEST(CommandLine, UnsupportedOptionsAreListedWithTheirBlank) {
    struct {
        const char* arguments;
        const char* list;
        const char* patientId;
        const char* accessionNumber;
    } cases[] = {
        {"-batch -mode x", "-batch -mode ", "", ""},
        {"-ris_pat_id 12 -batch -mode y", "-ris_pat_id -batch -mode ", "12", ""},
        {"-ris_exam_id 9 -passwd p -server s", "-ris_exam_id -passwd -server ", "", "9"},
        {"-mode \"a b\" -patid 3", "-mode ", "3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        StartOptions options;
        ASSERT_EQ(options.parseCommandLine(c.arguments), 0);
        EXPECT_EQ(options.unsupportedList, c.list);
        EXPECT_EQ(options.patientId, c.patientId);
        EXPECT_EQ(options.accessionNumber, c.accessionNumber);
        // The value of an unsupported option is consumed with it. Otherwise the "x" of "-mode x"
        // would turn up as a bare word.
        EXPECT_EQ(options.positionalCount, 0);
    }
}

// Code 3 stands for an option that is not recognized, code 1 for a bad number or too many bare
// words. Names are case-sensitive, and "-batch" or "-acc" at the very end fails because its blank
// is missing. The message quotes the text from the point of failure on. Port text without digits
// reads as 0, and a number too large for an int is held at 2147483647 before the range check
// refuses it.
TEST(CommandLine, BadInputIsRefusedWithItsMessage) {
    struct {
        const char* arguments;
        int result;
        const char* message;
    } cases[] = {
        {"-PATID 1", 3, "Unknown parameter -PATID 1|"},
        {"-patid 1 - x", 3, "Unknown parameter - x|"},
        {"-patid 1 -batch", 3, "Unknown parameter -batch|"},
        {"-acc", 3, "Unknown parameter -acc|"},
        {"a b c d e f g", 1, "Unknown parameter f g|"},
        {"-port 0", 1, "Invalid port 0|"},
        {"-port 65535", 1, "Invalid port 65535|"},
        {"-port x", 1, "Invalid port 0|"},
        {"-port 99999999999", 1, "Invalid port 2147483647|"},
        {"-httpbridgeport 70000", 1, "Invalid httpbridgeport 70000|"},
        {"-httpbridgeport", 1, "Invalid httpbridgeport 0|"},
        {"-httpbridgeport -5", 1, "Invalid httpbridgeport -5|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        StartOptions options;
        LogCapture log;
        EXPECT_EQ(options.parseCommandLine(c.arguments), c.result);
        EXPECT_EQ(log.messages(), c.message);
    }
}

// What was read before the failure is not undone: the patient ID stays, the refused port leaves
// the default 10200, and -acc is never reached.
TEST(CommandLine, ParsingStopsAtTheFirstFailure) {
    StartOptions options;
    LogCapture log;
    EXPECT_EQ(options.parseCommandLine("-patid 5 -port 0 -acc 9"), 1);
    EXPECT_EQ(options.patientId, "5");
    EXPECT_EQ(options.accessionNumber, "");
    EXPECT_EQ(options.viewerPort, 10200);
}

// A null pointer counts as success but leaves the raw text unset, unlike a blank string, which is
// recorded.
TEST(CommandLine, AbsentTextChangesNothing) {
    StartOptions options;
    EXPECT_EQ(options.parseCommandLine(nullptr), 0);
    EXPECT_FALSE(options.rawArguments.has_value());
}

} // namespace
