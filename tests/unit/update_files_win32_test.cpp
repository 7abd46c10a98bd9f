// The install beside a running viewer and the sweep of what stepped aside, on
// Windows. A running image is held open for reading and shared for deleting,
// as the loader holds it: such a file may be renamed, not replaced or deleted.
#include "support/scoped_handle_win32.h"
#include "support/system.h"
#include "update/update_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

void writeAll(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

std::string readAll(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "<missing>";
    char buffer[256];
    std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    return std::string(buffer, count);
}

ScopedFileHandle holdAsRunning(const std::string& path) {
    return ScopedFileHandle(CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::vector<std::string> asideFiles(const std::string& target) {
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry{};
    ScopedFindHandle search(FindFirstFileA((target + ".old-*").c_str(), &entry));
    if (!search)
        return found;
    std::string folder = target.substr(0, target.find_last_of('\\') + 1);
    do
        found.push_back(folder + entry.cFileName);
    while (FindNextFileA(search.get(), &entry));
    return found;
}

class RunningViewer : public ::testing::Test {
  protected:
    void SetUp() override { target_ = temporaryNameBeside(temporaryFolder() + "viewer") + ".exe"; }
    void TearDown() override {
        for (const std::string& path : asideFiles(target_))
            deleteFile(path);
        deleteFile(target_);
    }
    std::string target_;
};

TEST_F(RunningViewer, NewBuildTakesTheNameAndTheRunningOneStepsAside) {
    writeAll(target_, "old viewer");
    ScopedFileHandle running = holdAsRunning(target_);
    ASSERT_TRUE(running);
    {
        TemporaryFile file(target_);
        ASSERT_TRUE(file.created());
        std::FILE* stream = file.openStream();
        ASSERT_NE(stream, nullptr);
        std::fputs("new viewer", stream);
        ASSERT_EQ(std::fclose(stream), 0);
        ASSERT_TRUE(file.installOver(target_, true));
    }
    EXPECT_EQ(readAll(target_), "new viewer");
    std::vector<std::string> aside = asideFiles(target_);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readAll(aside[0]), "old viewer");

    // Still running: the sweep leaves it; ended: the next sweep removes it.
    sweepStaleTemporaryFiles(target_);
    EXPECT_EQ(asideFiles(target_).size(), 1u);
    running.reset();
    sweepStaleTemporaryFiles(target_);
    EXPECT_TRUE(asideFiles(target_).empty());
    EXPECT_EQ(readAll(target_), "new viewer");
}

TEST_F(RunningViewer, KeptDownloadIsInstalledBesideItToo) {
    writeAll(target_, "old viewer");
    std::string kept = target_ + ".resume";
    writeAll(kept, "resumed viewer");
    ScopedFileHandle running = holdAsRunning(target_);
    ASSERT_TRUE(running);
    EXPECT_EQ(installFileOver(kept, target_, true), 0u);
    EXPECT_EQ(readAll(target_), "resumed viewer");
    EXPECT_FALSE(fileStatus(kept).exists);
    EXPECT_EQ(asideFiles(target_).size(), 1u);
}

// A virus scanner holds the new or the old viewer open without sharing its
// deletion for a moment: the install waits for it instead of failing.
TEST_F(RunningViewer, InstallWaitsOutAScannerThatHoldsEitherFile) {
    for (bool holdsNew : {true, false}) {
        SCOPED_TRACE(holdsNew ? "new file held" : "old file held");
        writeAll(target_, "old viewer");
        std::string kept = target_ + ".resume";
        writeAll(kept, "new viewer");
        ScopedFileHandle scanner(CreateFileA((holdsNew ? kept : target_).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(scanner);
        std::thread scanned([&scanner] {
            Sleep(600);
            scanner.reset();
        });
        std::uint32_t error = installFileOver(kept, target_, true);
        scanned.join();
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(readAll(target_), "new viewer");
        EXPECT_FALSE(fileStatus(kept).exists);
        sweepStaleTemporaryFiles(target_); // what stepped aside runs no more
        EXPECT_TRUE(asideFiles(target_).empty());
    }
}

} // namespace
