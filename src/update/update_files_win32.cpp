// Win32 file operations of the update.
#include "support/scoped_handle_win32.h"
#include "update/update_files.h"

#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <vector>

struct FileGuard {
    ScopedFileHandle handle;
};

void FileGuardRelease::operator()(FileGuard* guard) const {
    delete guard;
}

std::uint64_t ownProcessNumber() {
    return GetCurrentProcessId();
}

bool deleteFile(const std::string& path) {
    if (DeleteFileW(pathToWide(path).c_str()))
        return true;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExW(pathToWide(from).c_str(), pathToWide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool writeBytesAt(const std::string& path, std::uint64_t offset, const void* bytes,
                  std::size_t count) {
    // Reading is shared with the guard of a temporary file.
    ScopedFileHandle file(CreateFileW(pathToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    bool ok = SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) &&
              WriteFile(file.get(), bytes, static_cast<DWORD>(count), &written, nullptr) &&
              written == count;
    return file.close() && ok;
}

std::uint32_t lastFileError() {
    return GetLastError();
}

// The guard is a reading handle, open from creation to install. A sweeping
// starter deletes only a file that nobody holds open, so while the guard is
// open the file stays. It shares reading and writing, so that the stream, the
// tag stamping and the trust provider open the file beside it, and deleting,
// so that the install can open the handle that renames it before the guard
// is closed.
std::uint32_t createGuardedFile(const std::string& path, FileGuardOwner& guard) {
    ScopedFileHandle file(CreateFileW(pathToWide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS)
            return systemError::alreadyExists;
        return error;
    }
    guard.reset(new FileGuard{std::move(file)});
    return 0;
}

std::FILE* streamOnGuardedFile(const FileGuard&, const std::string& path) {
    ScopedFileHandle file(CreateFileW(pathToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        return nullptr;
    file.release(); // the descriptor owns the handle now
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr)
        _close(fd);
    return stream;
}

namespace {

// Renames the file open as `file` to `to`, replacing what is there.
bool renameThrough(HANDLE file, const std::wstring& to) {
    std::size_t nameBytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, to.data(), nameBytes);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// A name beside `target` for it to step aside to while it runs.
std::wstring asideName(const std::wstring& target) {
    static unsigned counter = 0;
    return target + L".old-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++);
}

// Windows replaces no executable that runs, but lets it be renamed: the
// running one steps aside (swept at a later update, once it has ended) and
// the new one takes its name. Gone back when the new one cannot.
DWORD installBesideRunning(HANDLE file, const std::wstring& target) {
    std::wstring aside = asideName(target);
    if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
        return GetLastError(); // the log line names what really stopped it
    if (renameThrough(file, target))
        return 0;
    DWORD error = GetLastError();
    MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    return error;
}

// Opens the finished file for its install: writing (to flush it) and deleting
// (to rename it), shared only for reading, so nobody else writes, deletes or
// renames it until it is in place. A reparse point planted at the name is
// opened as itself and refused.
std::uint32_t openForInstall(const std::string& path, ScopedFileHandle& file) {
    file.reset(CreateFileW(pathToWide(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return GetLastError();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ERROR_ACCESS_DENIED;
    return 0;
}

// A virus scanner opens a new or replaced executable to scan it and holds it
// for a moment without sharing its deletion: what meets it is tried again,
// eight times over about 2 s, before it counts.
template <typename Attempt> DWORD waitingForScanners(Attempt attempt) {
    constexpr int retries = 8;
    constexpr DWORD pauseMilliseconds = 250;
    for (int retry = 0;; ++retry) {
        DWORD error = attempt();
        if (error != ERROR_SHARING_VIOLATION || retry == retries)
            return error;
        Sleep(pauseMilliseconds);
    }
}

// Flushes the file and renames it over `target` through its own handle; the
// flush after the rename stands in for MoveFileEx's MOVEFILE_WRITE_THROUGH.
std::uint32_t flushAndRename(HANDLE file, const std::string& target) {
    if (!FlushFileBuffers(file))
        return GetLastError();
    std::wstring wideTarget = pathToWide(target);
    DWORD error = waitingForScanners(
        [&] { return renameThrough(file, wideTarget) ? DWORD{0} : GetLastError(); });
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        error = waitingForScanners([&] { return installBesideRunning(file, wideTarget); });
    if (error == 0)
        FlushFileBuffers(file);
    return error;
}

// Deletes the file at `path` only when nobody holds it open (a starter still
// writing it, a viewer still running from it).
void deleteWhenUnused(const std::wstring& path) {
    ScopedFileHandle file(CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    if (!file)
        return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

void sweepBeside(const std::wstring& target, const wchar_t* pattern) {
    std::size_t at = target.find_last_of(L'\\');
    std::wstring folder = at == std::wstring::npos ? L"" : target.substr(0, at + 1);
    WIN32_FIND_DATAW found{};
    ScopedFindHandle search(FindFirstFileW((target + pattern).c_str(), &found));
    if (!search)
        return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            deleteWhenUnused(folder + found.cFileName);
    } while (FindNextFileW(search.get(), &found));
}

} // namespace

// The file is held from its creation until it is in place: the install's
// handle is open before the guard closes.
std::uint32_t installGuardedFile(FileGuardOwner& guard, const std::string& path,
                                 const std::string& target, bool) {
    ScopedFileHandle file;
    if (std::uint32_t error = waitingForScanners([&] { return openForInstall(path, file); }))
        return error;
    guard.reset();
    return flushAndRename(file.get(), target);
}

std::uint32_t installFileOver(const std::string& path, const std::string& target, bool) {
    ScopedFileHandle file;
    if (std::uint32_t error = waitingForScanners([&] { return openForInstall(path, file); }))
        return error;
    return flushAndRename(file.get(), target);
}

// Left-over temporary files, and viewers that were running when they were
// replaced: what is still in use stays.
void sweepStaleTemporaryFiles(const std::string& target) {
    std::wstring wideTarget = pathToWide(target);
    sweepBeside(wideTarget, L".part-*");
    sweepBeside(wideTarget, L".old-*");
}
