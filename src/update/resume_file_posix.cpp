// The kept download's data file on POSIX.
#include "update/resume_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* openResumeData(const std::string& path, bool keep) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    // Emptied only once it is ours alone.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        (!keep && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "ab");
    if (file == nullptr)
        close(fd);
    return file;
}

bool emptyResumeData(std::FILE* file) {
    return std::fflush(file) == 0 && ftruncate(fileno(file), 0) == 0;
}
