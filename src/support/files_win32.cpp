// Win32 file-system facts.
#include "support/files.h"

#include "support/win32_support.h"

FileStatus fileStatus(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(pathToWide(path).c_str(), GetFileExInfoStandard, &data))
        return {};
    // The high half is widened before the shift, or its bits would be lost: high 1 and low 5 give
    // 4294967301.
    return {true, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
            (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

std::uint32_t createDirectory(const std::string& path) {
    if (CreateDirectoryW(pathToWide(path).c_str(), nullptr))
        return 0;
    return GetLastError();
}

std::string systemErrorText(std::uint32_t code) {
    char text[1024] = {};
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    // A failed call returns length 0 and so gives an empty string.
    return std::string(text, length);
}
