// The files stamp-config writes and reads on Windows: the temporary file is
// created with CREATE_NEW under a name of this process, and its ACL is the
// folder's, as the file it replaces had.
#include "executable_file.h"
#include "support/win32_support.h"

#include <cstdio>

namespace {

std::string systemText(DWORD error) {
    return "error " + std::to_string(error);
}

} // namespace

bool replaceFile(const std::string& path, const Bytes& bytes, std::string& error) {
    std::string temporary = path + ".stamping-" + std::to_string(GetCurrentProcessId());
    std::wstring wideTemporary = ansiToWide(temporary);
    HANDLE file = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create " + temporary + ": " + systemText(GetLastError());
        return false;
    }
    DWORD written = 0;
    bool complete = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                              nullptr) &&
                    written == bytes.size() && FlushFileBuffers(file);
    DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!complete) {
        error = "cannot write " + temporary + ": " + systemText(writeError);
        DeleteFileW(wideTemporary.c_str());
        return false;
    }
    if (!MoveFileExW(wideTemporary.c_str(), ansiToWide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot replace " + path + ": " + systemText(GetLastError());
        DeleteFileW(wideTemporary.c_str());
        return false;
    }
    return true;
}

// Windows files have no mode bits: the ACL of the user's own folder guards them.
bool readPrivateFile(const std::string& path, std::string& content, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read " + path;
        return false;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    std::fclose(file);
    return true;
}
