// The kept download's data file on Windows.
#include "support/scoped_handle_win32.h"
#include "update/resume_file.h"

#include <fcntl.h>
#include <io.h>

std::FILE* openResumeData(const std::string& path, bool keep) {
    // Shared for reading only (the kept bytes are read back for the tag marker):
    // a second starter cannot open it for writing. A reparse point is opened as
    // itself, not followed.
    ScopedFileHandle handle(
        CreateFileW(pathToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle.get(), &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        (!keep && !SetEndOfFile(handle.get())))
        return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_APPEND | _O_BINARY);
    if (fd < 0)
        return nullptr;
    handle.release(); // the descriptor owns the handle now
    std::FILE* file = _fdopen(fd, "ab");
    if (file == nullptr)
        _close(fd);
    return file;
}

bool emptyResumeData(std::FILE* file) {
    return std::fflush(file) == 0 && _chsize_s(_fileno(file), 0) == 0;
}
