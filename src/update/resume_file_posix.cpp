// The kept download's data file on POSIX.
#include "update/resume_file.h"

#include "support/file_descriptor_posix.h"
#include "support/files_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* openResumeData(const std::string& path, bool keep) {
    FileDescriptor data = openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (!data)
        return nullptr;
    // Emptied only once it is ours alone.
    if (flock(data.get(), LOCK_EX | LOCK_NB) != 0 || (!keep && ftruncate(data.get(), 0) != 0))
        return nullptr;
    std::FILE* file = fdopen(data.get(), "ab");
    if (file != nullptr)
        data.release(); // the stream closes it
    return file;
}

bool emptyResumeData(std::FILE* file) {
    return std::fflush(file) == 0 && ftruncate(fileno(file), 0) == 0;
}
