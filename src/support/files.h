// Whole-file reading shared by the signature check and stamp-config, and the
// file-system facts the folder creation and the update ask for. Error codes are
// the Windows system error codes on every platform (support/system_errors.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the whole file at `path` into `bytes`; false when it cannot be read.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes);

struct FileStatus {
    bool exists = false;
    bool isDirectory = false;
    std::uint64_t size = 0;
};

FileStatus fileStatus(const std::string& path);

// Creates one directory level; 0 or the system error code (alreadyExists when
// something of that name is there).
std::uint32_t createDirectory(const std::string& path);

// The system's message text for an error code; empty when it has none.
std::string systemErrorText(std::uint32_t code);
