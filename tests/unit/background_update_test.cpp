/*
 * Checks the command line of the starter's own background update from both ends. One side
 * recognises the switch and parses the little that may follow it; the other builds the line from
 * the options of the current call. The last test joins them: it builds a line, splits it as the
 * started process would, and parses it back to the same folder and version. Values that would not
 * survive that trip must give no line at all.
 */
#include "log_capture.h"
#include "site_block.h"
#include "startup/background_update.h"
#include "startup/entry.h"
#include "support/system.h"
#include "viewer/processes.h"

#include <gtest/gtest.h>

namespace {

// The rest starts right behind the switch and keeps its leading blank. An empty rest means the
// switch stood alone, and nullopt means that this is no background start.
TEST(BackgroundUpdate, SwitchIsTheWholeFirstWord) {
    struct {
        const char* text;
        std::optional<std::string_view> rest;
    } cases[] = {
        {"--background-update", ""},
        {"--background-update -folder x", " -folder x"},
        {"--background-updatex", std::nullopt},
        {"--background-update-folder x", std::nullopt},
        {"-patid 1 --background-update", std::nullopt},
        {"-- --background-update", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(backgroundSwitchRest(c.text), c.rest);
    }
}

// Parsing goes from left to right and keeps what it took before the refusal: with "-folder /a
// -folder /b" the folder is /a and the message names "-folder /b". With aesOnly even the folder is
// refused.
TEST(BackgroundUpdate, OnlyTheCallsFolderAndVersionMayFollowTheSwitch) {
    struct {
        const char* rest;
        bool aesOnly;
        int result;
        const char* folder;
        const char* version;
        const char* refused; // the rest the message names
    } cases[] = {
        {"", false, 0, "", "", ""},
        {" -folder \"/w d\"", false, 0, "/w d", "", ""},
        {" -folder /w -application_version \"5.4\"", false, 0, "/w", "5.4", ""},
        {" -application_version 5", false, 0, "", "5", ""},
        {"", true, 0, "", "", ""},
        // Anything else, also the two in the other order or twice, is refused.
        {" -application_version 5 -folder /w", false, 1, "", "5", "-folder /w"},
        {" -folder /a -folder /b", false, 1, "/a", "", "-folder /b"},
        {" -patid 1", false, 1, "", "", "-patid 1"},
        {" -folder /w -- -patid 1", false, 1, "/w", "", "-- -patid 1"},
        {" /w", false, 1, "", "", "/w"},
        {" -folder /w", true, 1, "", "", "-folder /w"},
        {" -test", false, 1, "", "", "-test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        StartOptions options;
        LogCapture log;
        EXPECT_EQ(parseBackgroundArguments(options, c.rest, c.aesOnly), c.result);
        EXPECT_EQ(options.folder, c.folder);
        EXPECT_EQ(options.applicationVersion, c.version);
        // Folder and version are not counted as options here, even when both were given.
        EXPECT_EQ(options.optionCount, 0);
        EXPECT_TRUE(options.patientId.empty() && options.passThroughArgs.empty());
        // The message quotes the refused text from its first word on, without the blank before it.
        std::string message = *c.refused == '\0'
                                  ? ""
                                  : std::string("The switch --background-update is the starter's "
                                                "own background update and takes no other "
                                                "options: ") +
                                        c.refused + "|";
        EXPECT_EQ(log.messages(), message);
    }
}

// The argument text a process started with `commandLine` sees on POSIX: the
// words as Windows programs split them, joined again as processCommandLine
// joins argv.
std::string argumentTextOnPosix(const std::string& commandLine) {
    // For example, "/opt/s/start" --background-update -folder "/w d" loses its quotes in the
    // split. Joining puts them back around /w d alone, and splitCommandLine then takes the program
    // path off the front.
    std::vector<std::string> words = splitWindowsCommandLine(commandLine);
    std::string joined;
    for (const std::string& word : words) {
        if (!joined.empty())
            joined += ' ';
        // Without quotes an empty word would vanish and a word with a blank would fall into two.
        bool quote = word.empty() || word.find(' ') != std::string::npos;
        joined += quote ? "\"" + word + "\"" : word;
    }
    return splitCommandLine(joined).argumentText;
}

TEST(BackgroundUpdate, TheCommandLineCarriesTheCallsValuesUnchanged) {
    const std::string plain = siteBlock("-orvane -background");
    // Under -aes_only the new process would refuse a folder or version in plain text, so the cases
    // expect a line for the bare switch and none once either value is set.
    const std::string aes = siteBlock("-orvane -aes_only -background");
    // Trailing separators of the folder are dropped; on POSIX a trailing
    // backslash would escape the closing quote, so such a folder is not passed on.
    const std::string sep(1, pathSeparator());
    // Both separators at the end go, while %TEMP% is passed on unexpanded.
    const std::string trailing = "%TEMP%" + sep + "c" + sep + sep;
    const std::string trimmed = "\"/opt/s/start\" --background-update -folder \"%TEMP%" + sep +
                                "c\" -application_version \"test\"";
    // Where the backslash is the separator it is trimmed like any other; elsewhere it belongs to
    // the name and the folder cannot be passed.
    const std::optional<std::string> endsInBackslash =
        sep == "\\"
            ? std::optional<std::string>("\"/opt/s/start\" --background-update -folder \"/w\"")
            : std::nullopt;
    // A quote inside a value would end the quoting early, so such a folder or version gives no
    // line.
    struct {
        const std::string* block;
        const char* folder;
        const char* version;
        std::optional<std::string> line;
    } cases[] = {
        {&plain, "", "", "\"/opt/s/start\" --background-update"},
        {&plain, "/w d", "", "\"/opt/s/start\" --background-update -folder \"/w d\""},
        {&plain, trailing.c_str(), "test", trimmed},
        {&plain, "/w\"x", "", std::nullopt},
        {&plain, "/w\\", "", endsInBackslash},
        {&plain, "", "5\"", std::nullopt},
        {&aes, "", "", "\"/opt/s/start\" --background-update"},
        {&aes, "/w", "", std::nullopt},
        {&aes, "", "5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "|" + c.version);
        StartOptions call;
        call.configText = c.block->data();
        call.programPath = "/opt/s/start";
        // The value goes in through argumentFolder and is read back from folder, which the parser
        // of the new process fills.
        call.argumentFolder = c.folder;
        call.applicationVersion = c.version;
        std::optional<std::string> line = backgroundCommandLine(call);
        EXPECT_EQ(line, c.line);
        // The way back is checked for lines that can carry values; the parse below runs with
        // aesOnly off.
        if (!line || c.block == &aes)
            continue;
        // What the new process reads back is what the call derived from.
        const std::string argumentText = argumentTextOnPosix(*line);
        std::optional<std::string_view> rest = backgroundSwitchRest(argumentText);
        ASSERT_TRUE(rest);
        StartOptions background;
        LogCapture log;
        ASSERT_EQ(parseBackgroundArguments(background, *rest, false), 0);
        std::string folder = c.folder;
        // Trims the expected folder just as the builder does, so that the comparison holds for
        // trailing separators too.
        while (!folder.empty() && folder.back() == pathSeparator())
            folder.pop_back();
        EXPECT_EQ(background.folder, folder);
        EXPECT_EQ(background.applicationVersion, c.version);
    }
}

} // namespace
