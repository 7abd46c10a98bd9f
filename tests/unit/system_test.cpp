#include "support/system.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

TEST(System, EnvironmentReferencesExpand) {
    setVariable("STARTER_TEST_ROOT", "base");
    struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"%STARTER_TEST_ROOT%\\cache", "base\\cache"},
        {"a%STARTER_TEST_ROOT%b%STARTER_TEST_ROOT%", "abasebbase"},
        {"%STARTER_NO_SUCH_NAME%\\x", "%STARTER_NO_SUCH_NAME%\\x"},
        {"50%", "50%"},
        {"%STARTER_NO_SUCH_NAME%STARTER_TEST_ROOT%", "%STARTER_NO_SUCH_NAME%STARTER_TEST_ROOT%"},
        {"%%STARTER_TEST_ROOT%", "%%STARTER_TEST_ROOT%"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandEnvironment(c.text), c.expanded) << c.text;
}

// A folder too long for the file calls is refused by name later (the run
// sequence), not left unexpanded to name a folder "%...%" of its own.
TEST(System, ExpansionBeyond260CharactersIsGivenInFull) {
    setVariable("STARTER_TEST_LONG", std::string(300, 'l').c_str());
    EXPECT_EQ(expandEnvironment("%STARTER_TEST_LONG%\\x"), std::string(300, 'l') + "\\x");
}

TEST(System, TemporaryFolderEndsWithSeparator) {
    std::string folder = temporaryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), pathSeparator());
}

TEST(System, ModuleFileNameIsThisTestBinary) {
    std::string path = moduleFileName();
    EXPECT_NE(path.find("unit_tests"), std::string::npos) << path;
}

#if !defined(_WIN32)
// What another user may have made at a name in a shared working folder: only a
// regular file is taken, and the open never waits (a FIFO without a peer made
// a blocking open wait for ever; the alarm ends such a run of the test).
TEST(System, OnlyARegularFileAtTheNameIsOpened) {
    struct Case {
        const char* what;
        bool opened;
    } cases[] = {
        {"missing", true},           {"regular", true}, {"fifo", false},
        {"fifo-with-a-peer", false}, {"folder", false}, {"symlink-to-regular", false},
    };
    alarm(20);
    for (const Case& c : cases) {
        TestFolder folder("regular-file");
        std::string path = folder.file("start.log");
        std::string what = c.what;
        int peer = -1;
        if (what == "regular" || what == "symlink-to-regular")
            std::fclose(std::fopen(folder.file("real").c_str(), "w"));
        if (what == "regular")
            std::rename(folder.file("real").c_str(), path.c_str());
        if (what == "symlink-to-regular") {
            ASSERT_EQ(symlink(folder.file("real").c_str(), path.c_str()), 0);
        }
        if (what.rfind("fifo", 0) == 0) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (what == "fifo-with-a-peer") // a reader for the log, a writer for the record
            peer = open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (what == "folder") {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }

        // A record or memory file is read where it stands (a symlink of the user's is
        // followed); a missing one is absent.
        bool readable = what == "regular" || what == "symlink-to-regular";
        std::FILE* record = openFile(path, "rb");
        EXPECT_EQ(record != nullptr, readable) << c.what;
        if (record != nullptr)
            std::fclose(record);
        // The log is made when missing, and never taken through a symlink.
        std::FILE* log = openLogFile(path);
        EXPECT_EQ(log != nullptr, c.opened) << c.what;
        if (log != nullptr)
            std::fclose(log);
        if (peer >= 0)
            close(peer);
    }
    alarm(0);
}
#endif

} // namespace
