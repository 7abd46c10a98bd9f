// The files stamp-config writes and reads on POSIX.
#include "executable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Replaces a file through a temporary neighbour and reads a passphrases file only when its mode
// keeps others out. replaceFile fills, syncs and closes the temporary file before renaming it, so
// the path names either the old or the complete new file. Error texts come from errno, so they
// must be taken before another call can change it.
std::string systemText() {
    return std::strerror(errno);
}

// write may take fewer bytes than asked: if 4096 of 10000 are accepted, the next call starts at
// 4096. An interrupted call is repeated, and a result of 0 counts as failure so that the loop
// cannot spin.
bool writeAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return fsync(fd) == 0;
}

} // namespace

bool replaceFile(const std::string& path, const Bytes& bytes, std::string& error) {
    struct stat original {};
    if (stat(path.c_str(), &original) != 0) {
        error = "cannot replace " + path + ": " + systemText();
        return false;
    }
    // Placed in the same folder because rename cannot cross file systems. mkostemp overwrites the
    // X's, so this string then holds the real name.
    std::string temporary = path + ".stamping-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC); // O_CREAT|O_EXCL, mode 0600
    if (fd < 0) {
        error = "cannot create a temporary file beside " + path + ": " + systemText();
        return false;
    }
    // The file stays at 0600 until its content is complete. The mask drops the file type bits:
    // 0100755 becomes 0755.
    bool written = writeAll(fd, bytes) && fchmod(fd, original.st_mode & 07777) == 0;
    // Saved now, since close may overwrite errno.
    std::string why = systemText();
    if (close(fd) != 0 && written) {
        written = false;
        why = systemText();
    }
    if (!written) {
        error = "cannot write " + temporary + ": " + why;
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + systemText();
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool readPrivateFile(const std::string& path, std::string& content, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read " + path + ": " + systemText();
        return false;
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the file checked is the file read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        error = path + " is not a regular file";
        return false;
    }
    // 0640 leaves 040 under this mask and is refused; 0600 leaves 0.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        error = path + " may be read or written by group or others (chmod 600 it)";
        return false;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(got));
    std::memset(buffer, 0, sizeof buffer);
    bool failed = got < 0;
    close(fd);
    if (failed) {
        error = "cannot read " + path + ": " + systemText();
        return false;
    }
    return true;
}
