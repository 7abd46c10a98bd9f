#include "test_folder.h"

#include "support/system.h"
#include "update/resume_file.h"
#include "update/update_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

class ResumeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        files_ = resumeFilesFor(temporaryNameBeside(temporaryFolder() + "resume_file_test"));
    }
    void TearDown() override { removeResumeFiles(files_); }

    static void writeRaw(const std::string& path, const std::string& content) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }

    ResumeFiles files_;
};

const std::string server = "http://127.0.0.1:8080/dockrunner/orvane64.exe";
const std::string stamp = "Fri, 18 Dec 2026 19:00:00 GMT";

TEST_F(ResumeFile, KeptBytesAreResumedOnlyForTheirServerAndWithinTheirFile) {
    const std::string ten = stamp + "\r\n10\r\n" + server;
    struct Case {
        const char* name;
        std::optional<std::string> data;
        std::optional<std::string> stampFile;
        std::string askingServer;
        std::optional<std::uint64_t> offset;
    } cases[] = {
        {"kept for this server", "abcde", ten, server, 5},
        {"another server", "abcde", ten, "http://backup:80/x", std::nullopt},
        {"no stamp file", "abcde", std::nullopt, server, std::nullopt},
        {"no bytes", "", ten, server, std::nullopt},
        {"no data file", std::nullopt, ten, server, std::nullopt},
        {"no Last-Modified", "abcde", "\r\n10\r\n" + server, server, std::nullopt},
        {"broken stamp", "abcde", stamp + "\n10\r\n" + server, server, std::nullopt},
        // An older starter's stamp: the size the bytes were begun for is unknown.
        {"no size", "abcde", stamp + "\r\n" + server, server, std::nullopt},
        {"size not a number", "abcde", stamp + "\r\n1O\r\n" + server, server, std::nullopt},
        {"as many bytes as the file", "abcdefghij", ten, server, std::nullopt},
        {"more bytes than the file", "abcdefghijk", ten, server, std::nullopt},
        {"a file above the bound", "abcde", stamp + "\r\n101\r\n" + server, server, std::nullopt},
        {"a file at the bound", "abcde", stamp + "\r\n100\r\n" + server, server, 5},
        // The address is the rest of the file, even a line end it holds.
        {"an address with a line end", "abcde", ten + "\r\nx", server + "\r\nx", 5},
        {"an address cut at its line end", "abcde", ten + "\r\nx", server, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeResumeFiles(files_);
        if (c.data)
            writeRaw(files_.dataPath, *c.data);
        if (c.stampFile)
            writeRaw(files_.stampPath, *c.stampFile);
        std::optional<ResumePoint> point = findResumePoint(files_, c.askingServer, 100);
        ASSERT_EQ(point.has_value(), c.offset.has_value());
        if (point) {
            EXPECT_EQ(point->offset, *c.offset);
            EXPECT_EQ(point->lastModified, stamp);
        }
    }
}

TEST_F(ResumeFile, DataFileIsKeptOrEmptiedAndHeldByOneWriter) {
    writeRaw(files_.dataPath, "abc");
    std::FILE* kept = openResumeData(files_.dataPath, true);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(openResumeData(files_.dataPath, false), nullptr); // held: nothing emptied
    std::fputs("de", kept);
    std::fclose(kept);
    EXPECT_EQ(fileStatus(files_.dataPath).size, 5u);

    std::FILE* fresh = openResumeData(files_.dataPath, false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fileStatus(files_.dataPath).size, 0u);
    std::fputs("xyz", fresh);
    std::fflush(fresh);
    ASSERT_TRUE(emptyResumeData(fresh));
    std::fputs("1", fresh); // appends at the new end
    std::fclose(fresh);
    EXPECT_EQ(fileStatus(files_.dataPath).size, 1u);

    ASSERT_TRUE(writeResumeStamp(files_, server, stamp, 7));
    EXPECT_EQ(TestFolder::read(files_.stampPath), stamp + "\r\n7\r\n" + server);
    EXPECT_EQ(findResumePoint(files_, server, 100)->offset, 1u);
    EXPECT_EQ(findResumePoint(files_, server, 100)->total, 7u);
    removeResumeFiles(files_);
    EXPECT_FALSE(fileStatus(files_.dataPath).exists);
    EXPECT_FALSE(fileStatus(files_.stampPath).exists);
}

} // namespace
