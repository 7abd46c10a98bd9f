// The temporary file a download or record goes to: exclusive creation, the
// sweep of what killed starters left, and the install over the target.
#include "support/system.h"
#include "update/record_file.h"
#include "update/update_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#endif

namespace {

// Reads at most 256 bytes, enough for the short texts used here. The text for a missing file keeps
// it distinct from an empty one in a failed comparison.
std::string readAll(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "<missing>";
    char buffer[256];
    std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    return std::string(buffer, count);
}

// A failed ASSERT leaves only this helper, not the test that called it.
void writeAll(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

// Each test gets a target name of its own in the temporary folder. Paths handed to keep() are
// deleted in TearDown, which also runs when an ASSERT ends the test early; some of them may be
// gone by then.
class TemporaryFiles : public ::testing::Test {
  protected:
    void SetUp() override { target_ = temporaryNameBeside(temporaryFolder() + "tmpfile") + ".exe"; }
    void TearDown() override {
        for (const std::string& path : cleanup_)
            deleteFile(path);
        deleteFile(target_);
    }
    std::string keep(const std::string& path) {
        cleanup_.push_back(path);
        return path;
    }

    std::string target_;
    std::vector<std::string> cleanup_;
};

TEST_F(TemporaryFiles, PlantedNameIsNeverWrittenThrough) {
    // The name the next temporary file would take is already someone else's file.
    std::string planted = keep(temporaryNameBeside(target_));
    // The name ends in a counter that each request moves on. If the name just drawn ends in "-4",
    // the next one would end in "-5", and that is where the file is planted.
    planted.replace(planted.rfind('-') + 1, std::string::npos,
                    std::to_string(std::stoul(planted.substr(planted.rfind('-') + 1)) + 1));
    writeAll(planted, "planted");
    std::string created;
    {
        // The inner block ends the life of the object, so that the removal in its destructor can
        // be checked afterwards.
        TemporaryFile file(target_);
        ASSERT_TRUE(file.created());
        created = file.path();
        EXPECT_NE(created, planted);
        std::FILE* stream = file.openStream();
        ASSERT_NE(stream, nullptr);
        std::fputs("mine", stream);
        std::fclose(stream);
    }
    EXPECT_EQ(readAll(planted), "planted");
    EXPECT_FALSE(fileStatus(created).exists); // not installed: removed
}

TEST_F(TemporaryFiles, SweepRemovesOnlyWhatNoStarterWrites) {
    std::string stale = keep(target_ + ".part-999999-0");
    // Shares ".part" with the temporary names but lacks the dash after it, so the sweep must not
    // match on the shorter prefix.
    std::string otherName = keep(target_ + ".partial");
    std::string record = keep(target_ + ".inf");
    writeAll(stale, "left by a killed starter");
    writeAll(otherName, "not a temporary file");
    writeAll(record, "record");
    std::string livePath;
    {
        // Must still be alive during the sweep: its name has the same pattern as the stale one,
        // and only its being in use tells them apart.
        TemporaryFile live(target_);
        ASSERT_TRUE(live.created());
        livePath = keep(live.path());
        sweepStaleTemporaryFiles(target_);
        EXPECT_FALSE(fileStatus(stale).exists);
        EXPECT_TRUE(fileStatus(livePath).exists) << "a download still being written";
        EXPECT_TRUE(fileStatus(otherName).exists);
        EXPECT_TRUE(fileStatus(record).exists);
    }
    // Gone through the destructor this time, not through the sweep.
    EXPECT_FALSE(fileStatus(livePath).exists);
}

TEST_F(TemporaryFiles, InstallReplacesTheTargetWhole) {
    writeAll(target_, "old viewer");
    std::string path;
    {
        TemporaryFile file(target_);
        ASSERT_TRUE(file.created());
        path = file.path();
        std::FILE* stream = file.openStream();
        ASSERT_NE(stream, nullptr);
        std::fputs("new viewer", stream);
        // Closed before the install so that buffered text is in the file; a failed write may show
        // only here.
        ASSERT_EQ(std::fclose(stream), 0);
        // A sweep between the download and its install leaves it alone.
        sweepStaleTemporaryFiles(target_);
        ASSERT_TRUE(file.installOver(target_, true));
    }
    EXPECT_EQ(readAll(target_), "new viewer");
    EXPECT_FALSE(fileStatus(path).exists);
}

TEST_F(TemporaryFiles, FileInAMissingFolderIsNotCreated) {
    // Creation fails because the folder does not exist. The object can still be asked: it gives no
    // stream and refuses to install.
    std::string target = target_ + "-missing/orvane64.exe";
    if (pathSeparator() == '\\')
        target = target_ + "-missing\\orvane64.exe";
    TemporaryFile file(target);
    EXPECT_FALSE(file.created());
    EXPECT_EQ(file.openStream(), nullptr);
    EXPECT_FALSE(file.installOver(target, false));
}

#ifndef _WIN32
// Another starter may start the viewer the moment it is installed, while this
// one still holds its temporary file: no descriptor may stay open for writing.
TEST_F(TemporaryFiles, InstalledExecutableCanBeStartedAtOnce) {
    // Stays in scope until the end of the test, so the target is started while this object still
    // exists. Linux refuses to execute a file that is open for writing, and the spawn or the exit
    // status would show it.
    TemporaryFile file(target_);
    ASSERT_TRUE(file.created());
    std::FILE* stream = file.openStream();
    ASSERT_NE(stream, nullptr);
    std::fputs("#!/bin/sh\nexit 7\n", stream);
    ASSERT_EQ(std::fclose(stream), 0);
    ASSERT_TRUE(file.installOver(target_, true));

    char* argv[] = {target_.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, target_.c_str(), nullptr, nullptr, argv, nullptr), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // 7 cannot be mistaken for plain success, nor for the 127 with which a spawned child may
    // report a failed exec.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}
#endif

} // namespace
