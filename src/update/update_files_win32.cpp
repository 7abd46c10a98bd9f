// Win32 file operations of the update.
#include "support/scoped_handle_win32.h"
#include "update/update_files.h"

#include <fcntl.h>
#include <io.h>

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
    if (DeleteFileA(path.c_str()))
        return true;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool writeBytesAt(const std::string& path, std::uint64_t offset, const void* bytes,
                  std::size_t count) {
    // Reading is shared with the guard of a temporary file.
    ScopedFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

// The guard is a reading handle without delete sharing, open from creation to
// install: while it is open a sweeping starter cannot delete or rename the
// file. It shares reading and writing, so that the stream, the tag stamping
// and the trust provider open the file beside it.
std::uint32_t createGuardedFile(const std::string& path, FileGuardOwner& guard) {
    ScopedFileHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS ? systemError::alreadyExists : error;
    }
    guard.reset(new FileGuard{std::move(file)});
    return 0;
}

std::FILE* streamOnGuardedFile(const FileGuard&, const std::string& path) {
    ScopedFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

std::uint32_t installGuardedFile(FileGuardOwner& guard, const std::string& path,
                                 const std::string& target, bool executable) {
    // Without delete sharing the guard would keep the file from being moved.
    guard.reset();
    return installFileOver(path, target, executable);
}

std::uint32_t installFileOver(const std::string& path, const std::string& target, bool) {
    // A reparse point planted at the name is opened as itself and refused.
    ScopedFileHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return GetLastError();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ERROR_ACCESS_DENIED;
    bool flushed = FlushFileBuffers(file.get()) != 0;
    DWORD error = GetLastError();
    file.reset();
    if (!flushed)
        return error;
    if (!MoveFileExA(path.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return GetLastError();
    return 0;
}

// A temporary file still open in another starter cannot be deleted: trying is enough.
void sweepStaleTemporaryFiles(const std::string& target) {
    std::size_t at = target.find_last_of('\\');
    std::string folder = at == std::string::npos ? "" : target.substr(0, at + 1);
    WIN32_FIND_DATAA found{};
    ScopedFindHandle search(FindFirstFileA((target + ".part-*").c_str(), &found));
    if (!search)
        return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(search.get(), &found));
}
