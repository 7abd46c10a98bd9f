// A fresh folder of its own for one test, removed with everything in it at the end.
#pragma once

#include "support/system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

class TestFolder {
  public:
    explicit TestFolder(const std::string& name) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(temporaryFolder()) /
                (name + "-" + (test ? test->name() : "x") + "-" + std::to_string(counter()++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
#ifndef _WIN32
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
#endif
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // In the platform's own form: Windows paths with backslashes only.
    std::string file(const std::string& name) const {
        return (path_ / name).make_preferred().string();
    }

    // The names of the files in the folder; a temporary download's name ends at ".part-".
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            std::string name = entry.path().filename().string();
            std::size_t part = name.find(".part-");
            found.insert(part == std::string::npos ? name : name.substr(0, part + 6) + "*");
        }
        return found;
    }

    static void write(const std::string& path, const std::string& content) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    static std::string read(const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return "<missing>";
        std::string content;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            content.append(buffer, n);
        std::fclose(file);
        return content;
    }

  private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path path_;
};
