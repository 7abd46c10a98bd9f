/*
 * Covers how processes are recognised, found, ended and started, and how a command line and the
 * session name are read. The name tests set the globals viewerProcessName and closeProcessName and
 * clear them again, since later tests in the same process would see them. The tests that search or
 * terminate act on the real process list, so they use conditions that match nothing. On POSIX the
 * start tests also change PATH for a while and put it back.
 */
#include "viewer/process_owner.h"
#include "viewer/processes.h"

#include "test_folder.h"

#include <cstdlib>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#endif

namespace {

// With nothing configured the three program names must match exactly and in lower case, while
// "orvaneloader" and "salvisto" are prefixes compared without regard to case. A configured name is
// one more exact match and does not replace the built-in ones. An empty configured name must not
// make an empty process name match.
TEST(ViewerProcessName, NameTable) {
    struct {
        const char* configured;
        const char* exeName;
        bool viewer;
    } cases[] = {
        {"", "orvane64.exe", true},
        {"", "Orvane64.exe", false},
        {"", "orvane.exe", true},
        {"", "orvane32.exe", true},
        {"", "orvane32.exe.bak", false},
        {"", "orvane64", false},
        {"", "orvaneloader_old.exe", true},
        {"", "OrvaneLoader.exe", true},
        {"", "orvaneloader2.exe", true},
        {"", "OrvaneLoade", false},
        {"", "SALVISTO_x.exe", true},
        {"", "salvist.exe", false},
        {"", "", false},
        {"", "start.exe", false},
        {"orvane64_site.exe", "orvane64_site.exe", true},
        {"orvane64_site.exe", "ORVANE64_SITE.EXE", false},
        {"orvane64_site.exe", "orvane64.exe", true},
    };
    for (const auto& c : cases) {
        viewerProcessName = c.configured;
        EXPECT_EQ(isViewerProcessName(c.exeName), c.viewer) << c.configured << " " << c.exeName;
    }
    viewerProcessName.clear();
}

// Unlike the configured viewer name, closeProcessName is compared without regard to case; a
// shorter or longer name still does not match.
TEST(ProcessNamed, WholeNameIgnoringCase) {
    closeProcessName = "orvane64_beta.exe";
    EXPECT_TRUE(isProcessNamed("orvane64_beta.exe"));
    EXPECT_TRUE(isProcessNamed("ORVANE64_Beta.EXE"));
    EXPECT_FALSE(isProcessNamed("orvane64_beta.ex"));
    EXPECT_FALSE(isProcessNamed("orvane64_beta.exe2"));
    closeProcessName.clear();
}

TEST(Processes, NothingMatchingIsFoundOrTouched) {
    // Must stay false for every name: terminateProcesses below runs against the processes of the
    // machine the test is on.
    auto never = [](const std::string&) { return false; };
    EXPECT_FALSE(findRunningProcess(never));
    EXPECT_EQ(terminateProcesses(never), 0);
    // True means that no such process is left, so finding none is a success and not a failure.
    EXPECT_TRUE(terminateProcessesNamed("no-such-program-here.exe"));
}

// The variants limited to the caller's own processes keep the same results for no match: nothing
// found, a count of 0, and true for a name that is not running.
TEST(Processes, OwnScopeFindsNothingMatchingEither) {
    auto never = [](const std::string&) { return false; };
    EXPECT_FALSE(findOwnRunningProcess(never));
    EXPECT_EQ(terminateOwnProcesses(never), 0);
    EXPECT_TRUE(terminateOwnProcessesNamed("no-such-program-here.exe"));
}

TEST(ProcessOwner, TheCallersOwnProcessAndNoneThatIsGone) {
    // An id with no process behind it is answered with false like a stranger's, not with an error
    // of its own.
    EXPECT_TRUE(isCallersOwnProcess(currentProcessId()));
    // Beyond every process id the systems hand out.
    EXPECT_FALSE(isCallersOwnProcess(0x7ffffff0UL));
}

// A program that cannot be run must show in the result of startProcess itself. The quotes are part
// of the command line, and an empty line is refused too.
TEST(Processes, StartFailsForMissingProgram) {
    EXPECT_FALSE(startProcess("\"/no/such/folder/viewer.exe\" -x"));
    EXPECT_FALSE(startProcess("\"C:\\no\\such\\folder\\viewer.exe\" -x"));
    EXPECT_FALSE(startProcess(""));
}

#ifndef _WIN32
// A bare name is looked for on PATH as execvp does, folder by folder, but a
// file of no executable format is never handed to a shell instead.
TEST(Processes, StartLooksForABareNameOnPath) {
    TestFolder folder("start-on-path");
    for (const char* sub : {"denied", "script", "real"})
        std::filesystem::create_directory(folder.file(sub));
    // The content is a valid script, so only the missing execute bit set up by the next line can
    // stop it. That holds for root as well, who also needs at least one execute bit.
    TestFolder::write(folder.file("denied/prog"), "#!/bin/sh\nexit 0\n");
    chmod(folder.file("denied/prog").c_str(), 0644);
    // Executable but without a "#!" line: the system refuses its format, which is the point where
    // execvp would try a shell.
    TestFolder::write(folder.file("script/prog"), "exit 0\n");
    chmod(folder.file("script/prog").c_str(), 0755);
    std::filesystem::copy_file("/bin/true", folder.file("real/prog"));

    // PATH comes back however the test ends.
    struct KeptPath {
        // Empty when PATH was not set at all, so that it is then removed again and not left as an
        // empty string. The value is copied because setenv may invalidate what getenv returned.
        std::optional<std::string> value;
        ~KeptPath() { value ? setenv("PATH", value->c_str(), 1) : unsetenv("PATH"); }
    } kept{std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt};
    // A file without permission is passed over and the search goes on, so "denied:real" starts. A
    // file of unknown format ends the search, so "script:real" fails although a good program
    // follows.
    struct {
        std::string path;
        // Null makes the loop use the quoted full path of real/prog, which must start although
        // PATH names another folder.
        const char* commandLine;
        bool started;
    } cases[] = {
        {folder.file("real"), "prog -x", true},
        {folder.file("denied") + ":" + folder.file("real"), "prog", true},
        {folder.file("denied"), "prog", false},
        {folder.file("script"), "prog", false},
        {folder.file("script") + ":" + folder.file("real"), "prog", false},
        {"/no/such/folder:" + folder.file("real"), "prog", true},
        {folder.file("script"), nullptr, true}, // a path is not looked for
    };
    for (const auto& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        std::string line = c.commandLine ? c.commandLine : "\"" + folder.file("real/prog") + "\"";
        EXPECT_EQ(startProcess(line), c.started) << c.path << " " << line;
    }
}
#endif

// Backslashes are special only before a quote: each pair gives one, and an odd one left over makes
// the quote literal. So a\\"b c" becomes a\b c, with the quote opening a quoted part, and a\\\"b
// becomes a\"b. Elsewhere they stay as they are, as in a\\b. There is at least one word, an empty
// one for an empty line, and blanks at the end add none.
TEST(SplitWindowsCommandLine, RulesOfTheWindowsParser) {
    struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {""}},
        {"prog", {"prog"}},
        {"prog a b", {"prog", "a", "b"}},
        {"prog  \t a\t\tb  ", {"prog", "a", "b"}},
        {"\"C:\\A B\\v.exe\" -x", {"C:\\A B\\v.exe", "-x"}},
        // The program name takes no escapes, and a word may follow its quote directly.
        {"\"C:\\dir\\\"x", {"C:\\dir\\", "x"}},
        {"C:\\a\\b.exe c", {"C:\\a\\b.exe", "c"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"\"", {"p", ""}},
        {"p \"\" x", {"p", "", "x"}},
        {"p a\\b", {"p", "a\\b"}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},
        {"p tail\\", {"p", "tail\\"}},
        // Two quotes inside a quoted part give one and end the part; the last quote reopens it.
        {"p \"a\"\"b\" c", {"p", "a\"b c"}},
        {"p \"a\"\"b c\"", {"p", "a\"b", "c"}},
        {"p \"unclosed words", {"p", "unclosed words"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitWindowsCommandLine(c.line), c.words) << c.line;
}

TEST(SessionName, FromTheEnvironment) {
    // The registry has none on POSIX and none under a fresh Wine prefix.
    if (sessionNameFromRegistry())
        GTEST_SKIP() << "the registry names a session";
    // "NAME=" removes the variable on Windows; an empty one counts as none on POSIX.
    static char clearMixed[] = "SessionName=", clearUpper[] = "SESSIONNAME=";
    // On POSIX putenv keeps the array itself in the environment, so these are static and must
    // outlive the test; it also takes no const text.
    static char set[] = "SESSIONNAME=RDP-Tcp#3";
    // Environment names are case-sensitive on POSIX, so both spellings have to be cleared.
    putenv(clearMixed);
    putenv(clearUpper);
    EXPECT_FALSE(sessionName().has_value());
    putenv(set);
    EXPECT_EQ(sessionName(), "RDP-Tcp#3");
    // The name is gone again after clearing, so sessionName must read the environment at each call
    // and not keep an earlier answer.
    putenv(clearUpper);
    EXPECT_FALSE(sessionName().has_value());
}

} // namespace
