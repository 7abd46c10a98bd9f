// Creating the folder that is to hold the viewer executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Creates every missing level of the folder that is to contain `filePath`.
// 0 when it exists afterwards; otherwise the message box has been shown and
// the result is the system error code, or 20 for an absent path or one
// without a separator.
std::uint32_t createDirectoryForFile(const std::optional<std::string>& filePath);

// Creates every missing level of `directoryPath` from the top; 0 when it
// exists afterwards, else the system error code of the level that failed.
std::uint32_t createDirectoryPath(const std::string& directoryPath);
