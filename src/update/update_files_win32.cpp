// Win32 file operations of the update.
#include "support/win32_support.h"
#include "update/update_files.h"

#include <fcntl.h>
#include <io.h>

std::uint64_t ownProcessNumber() {
    return GetCurrentProcessId();
}

FileStatus fileStatus(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(pathToWide(path).c_str(), GetFileExInfoStandard, &data))
        return {};
    return {true, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
            (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

bool deleteFile(const std::string& path) {
    if (DeleteFileW(pathToWide(path).c_str()))
        return true;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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
    return std::string(text, length);
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExW(pathToWide(from).c_str(), pathToWide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool writeBytesAt(const std::string& path, std::uint64_t offset, const void* bytes,
                  std::size_t count) {
    // Reading is shared with the guard of a temporary file.
    HANDLE file = CreateFileW(pathToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    bool ok = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
              WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) &&
              written == count;
    return CloseHandle(file) && ok;
}

std::uint32_t lastFileError() {
    return GetLastError();
}

namespace {

HANDLE handleOf(std::intptr_t guard) {
    return reinterpret_cast<HANDLE>(guard);
}

constexpr std::intptr_t noGuard = -1;

} // namespace

// The guard is a reading handle without delete sharing, open from creation to
// install: while it is open a sweeping starter cannot delete or rename the
// file. It shares reading and writing, so that the stream, the tag stamping
// and the trust provider open the file beside it.
std::uint32_t createGuardedFile(const std::string& path, std::intptr_t& guard) {
    HANDLE file = CreateFileW(pathToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS ? systemError::alreadyExists : error;
    }
    guard = reinterpret_cast<std::intptr_t>(file);
    return 0;
}

std::FILE* streamOnGuardedFile(std::intptr_t& guard, const std::string& path) {
    if (guard == noGuard)
        return nullptr;
    HANDLE file = CreateFileW(pathToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr)
        _close(fd);
    return stream;
}

std::uint32_t installGuardedFile(std::intptr_t& guard, const std::string& path,
                                 const std::string& target, bool executable) {
    releaseGuard(guard);
    return installFileOver(path, target, executable);
}

std::uint32_t installFileOver(const std::string& path, const std::string& target, bool) {
    // A reparse point planted at the name is opened as itself and refused.
    HANDLE file = CreateFileW(pathToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(file);
        return ERROR_ACCESS_DENIED;
    }
    bool flushed = FlushFileBuffers(file) != 0;
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!flushed)
        return error;
    if (!MoveFileExW(pathToWide(path).c_str(), pathToWide(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return GetLastError();
    return 0;
}

void releaseGuard(std::intptr_t& guard) {
    if (guard != noGuard)
        CloseHandle(handleOf(guard));
    guard = noGuard;
}

// A temporary file still open in another starter cannot be deleted: trying is enough.
void sweepStaleTemporaryFiles(const std::string& target) {
    std::wstring wideTarget = pathToWide(target);
    std::size_t at = wideTarget.find_last_of(L'\\');
    std::wstring folder = at == std::wstring::npos ? L"" : wideTarget.substr(0, at + 1);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((wideTarget + L".part-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
