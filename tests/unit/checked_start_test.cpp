// The checked start: what it refuses before anything runs, and that it starts
// the file it opened.
#include "support/system.h"
#include "viewer/checked_start.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Opening does not throw: the outcome is Failed and the system's error is kept for the caller to
// turn into text.
TEST(CheckedStart, AMissingExecutableFailsWithTheSystemsReason) {
    std::string path = temporaryFolder() + "no-such-viewer.exe";
    CheckedExecutable executable = CheckedExecutable::open(path);
    EXPECT_EQ(executable.outcome(), CheckedExecutable::Failed);
    EXPECT_EQ(numberOf(executable.error()), 2u); // ENOENT, ERROR_FILE_NOT_FOUND
    EXPECT_FALSE(startErrorText(executable.error()).empty());
}

#ifndef _WIN32

// Gives each test its own private folder, so that modes can be changed freely and the folder check
// meets known permissions.
class CheckedStartFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/checked-start-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        chmod(folder_.c_str(), 0700);
    }
    void TearDown() override {
        // With an error code, remove_all does not throw when the cleanup fails.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // A copy of /bin/true with `mode`, or a symlink to it.
    std::string place(const char* name, mode_t mode, bool link = false) {
        std::string path = folder_ + "/" + name;
        if (link)
            EXPECT_EQ(symlink("/bin/true", path.c_str()), 0);
        else
            EXPECT_TRUE(std::filesystem::copy_file("/bin/true", path));
        // chmod follows symlinks, so on a link it would aim at /bin/true itself. For a copy it
        // sets the exact mode, whatever the source file had.
        if (!link)
            chmod(path.c_str(), mode);
        return path;
    }

    // The outcome of the check, and of the start when the check passed (Started).
    struct Result {
        // An int, since it holds either an outcome of CheckedExecutable or the extra value below.
        int outcome;
        std::string reason;
        PlatformError error;
    };
    // Must differ from every outcome of CheckedExecutable, or a start could pass for a refusal.
    static constexpr int started = 100;
    // Runs the file only when the check found it fit; otherwise the refusal is returned with its
    // reason.
    Result start(const std::string& path) {
        CheckedExecutable executable = CheckedExecutable::open(path);
        if (executable.outcome() != CheckedExecutable::Fit)
            return {executable.outcome(), executable.reason(), executable.error()};
        // The argument is a command line, so the path is quoted to stay one word. An error equal
        // to PlatformError{} means that the start succeeded.
        PlatformError error = executable.start("\"" + path + "\"");
        return {error == PlatformError{} ? started : CheckedExecutable::Failed, "", error};
    }

    std::string folder_;
};

// 0775 fails for its group write bit. A folder open to all fails as 0777 but passes as 01777,
// because the sticky bit keeps other users from replacing the file. A link is refused although its
// target would be fit.
TEST_F(CheckedStartFolder, RefusalsAndStarts) {
    struct {
        const char* name;
        mode_t fileMode;
        bool link;
        mode_t folderMode;
        int outcome;
        const char* reason;
    } cases[] = {
        // (A group-writable folder depends on the machine's groups: see the
        // end-to-end test of shared workstations.)
        {"viewer", 0755, false, 0700, started, ""},
        {"viewer", 0775, false, 0700, CheckedExecutable::UnfitFile, "it is writable by group or others"},
        {"viewer", 0755, true, 0700, CheckedExecutable::UnfitFile, "it is not a regular file"},
        {"viewer", 0755, false, 0777, CheckedExecutable::UnfitFolder,
         "it is writable by others and not sticky"},
        {"viewer", 0755, false, 01777, started, ""},
    };
    for (const auto& c : cases) {
        std::string path = place(c.name, c.fileMode, c.link);
        chmod(folder_.c_str(), c.folderMode);
        Result result = start(path);
        // Makes the folder private again for the next case and then frees the name, since
        // copy_file fails on an existing file.
        chmod(folder_.c_str(), 0700);
        unlink(path.c_str());
        EXPECT_EQ(result.outcome, c.outcome) << c.fileMode << " " << c.folderMode;
        EXPECT_EQ(result.reason, c.reason) << c.fileMode << " " << c.folderMode;
    }
}

TEST_F(CheckedStartFolder, AFileThatIsNoProgramFailsToStart) {
    std::string path = folder_ + "/viewer";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "nothing", 7), 7);
    // Must come before the start: Linux refuses to execute a file that is open for writing, which
    // would give ETXTBSY in place of the expected error.
    close(fd);
    Result result = start(path);
    EXPECT_EQ(result.outcome, CheckedExecutable::Failed);
    // The file passes the check by its mode, and only the system finds that it is no program. That
    // error has to come back through start().
    EXPECT_EQ(numberOf(result.error), static_cast<std::uint32_t>(ENOEXEC));
}

#endif

} // namespace
