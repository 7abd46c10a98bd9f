/*
 * Runs createDirectoryForFile and createDirectoryPath on real paths below the temporary folder and
 * compares both the returned error number and the captured log. The fixture picks a fresh base
 * name for each test; path() builds names below it and notes them, and TearDown goes through those
 * notes to clean up.
 */
#include "support/directories.h"

#include "log_capture.h"
#include "support/files.h"
#include "support/system.h"
#include "support/system_errors.h"
#include "update/update_files.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class Directories : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = temporaryNameBeside(temporaryFolder() + "directories_test");
        sep_ = std::string(1, pathSeparator());
    }
    void TearDown() override {
        // Last noted, first removed: a folder can be removed only once it is empty, so "bin/x" has
        // to go before "bin".
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            std::remove(it->c_str());
    }
    // Call it for outer levels before inner ones, since the cleanup relies on that order. An empty
    // argument stands for the base itself.
    std::string path(const std::string& relative) {
        std::string p = base_;
        if (!relative.empty())
            p += sep_ + relative;
        made_.push_back(p);
        return p;
    }

    std::string base_, sep_;
    std::vector<std::string> made_;
};

TEST_F(Directories, EveryMissingLevelIsCreatedAndExistingOnesArePassedOver) {
    LogCapture log;
    std::string top = path(""), middle = path("bin"), bottom = path("bin" + sep_ + "x");
    std::string exe = bottom + sep_ + "orvane64.exe";
    EXPECT_EQ(createDirectoryForFile(exe), 0u);
    EXPECT_TRUE(fileStatus(top).isDirectory);
    EXPECT_TRUE(fileStatus(bottom).isDirectory);
    EXPECT_EQ(createDirectoryForFile(exe), 0u); // all there already
    EXPECT_EQ(createDirectoryPath(middle), 0u);
    EXPECT_FALSE(fileStatus(exe).exists);
    EXPECT_EQ(log.messages(), "");
}

TEST_F(Directories, FailuresShowTheirMessage) {
    LogCapture log;
    EXPECT_EQ(createDirectoryForFile(std::nullopt), 20u);
    EXPECT_EQ(createDirectoryForFile(std::string("orvane64.exe")), 20u);
    EXPECT_EQ(log.messages(), "Can not create empty directory path!|"
                              "Can not create directory path:\norvane64.exe|");

    // A level that is a file cannot hold a folder.
    std::string file = path("");
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::string exe = file + sep_ + "sub" + sep_ + "orvane64.exe";
    LogCapture again;
    EXPECT_EQ(createDirectoryForFile(exe), systemError::pathNotFound);
    // rfind with position 0 tests for a prefix: the system's own wording after "Error 3: " is left
    // open.
    EXPECT_EQ(again.messages().rfind("Can not create directory path:\n" + exe + "\nError 3: ", 0),
              0u)
        << again.messages();
}

} // namespace
