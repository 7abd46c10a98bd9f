// Operating-system facts on POSIX.
#include "support/system.h"

#include "support/command_line_split.h"
#include "support/file_descriptor_posix.h"
#include "support/user_folders_posix.h"
#include "support/files_posix.h"
#include "support/system_posix.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
std::string commandLineText;
}

void setProcessArguments(int argc, char** argv) {
    commandLineText.clear();
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i];
        if (i > 0)
            commandLineText += ' ';
        if (argument.empty() || argument.find(' ') != std::string::npos)
            commandLineText += '"' + argument + '"';
        else
            commandLineText += argument;
    }
}

std::string processCommandLine() {
    return commandLineText;
}

SplitCommandLine processCommandLineSplit() {
    BasicCommandLineSplit<char> split = splitCommandLineText(commandLineText);
    return {split.programPath, split.argumentText, split.starterFileName};
}

std::string moduleFileName() {
    // Windows paths stop at 259 characters; POSIX install paths may be longer.
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return {};
    return std::string(path, static_cast<std::size_t>(length));
}

namespace {

constexpr const char* privateFolderName = "orvane-starter";

// The folder exists (made 0700 when missing) and is fit for private use: a
// real folder, not a symlink, owned by this user, writable by nobody else.
// A folder that is already there keeps its mode (a cache folder of 0755 is fit).
bool makePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return false;
    struct stat info {};
    return fstat(folder.get(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's cache folder, made like the one below it when missing; empty
// without a home. It must be the user's own as well: someone who may rename
// in it could swap ours.
std::string cacheFolder() {
    std::string folder = cacheFolderPath();
    if (folder.empty() || makePrivateFolder(folder))
        return folder;
    return followedFolder(folder, makePrivateFolder);
}

std::string note;
constexpr const char* unfitText =
    " cannot be used (it is someone else's, a symlink or writable by others); the working "
    "folder is ";

// When the first fixed name is not fit (someone else's, say): the runtime folder of the
// user's session, else the second fixed name. Empty when neither is fit: every call
// of the user would otherwise need a folder, a download and a start lock of its own.
std::string fallbackBeside(const std::string& taken) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime != nullptr && *runtime == '/' && makePrivateFolder(runtime)) {
        folder = std::string(runtime) + "/" + privateFolderName;
        if (makePrivateFolder(folder)) {
            note = "The folder " + taken + unfitText + folder + ".";
            return folder;
        }
    }
    folder = secondFallbackFolder();
    if (makePrivateFolder(folder)) {
        note = "The folder " + taken + unfitText + folder + ".";
        return folder;
    }
    note = "Neither " + taken + " nor " + folder +
           " can be used (each is someone else's, a symlink or writable by others), and this "
           "user has no home or XDG_RUNTIME_DIR to work in; set TMPDIR to a folder of the "
           "user's own.";
    return {};
}

// FNV-1a: a short, stable name part, not a secret.
std::string suffixOf(const std::string& text) {
    std::uint32_t hash = 2166136261U;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash));
    return digits;
}

} // namespace

// Without TMPDIR the working folder is the user's own, never the shared /tmp,
// where another user could plant the viewer, the log or symlinks.
std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder;
    if (tmp != nullptr && *tmp != '\0') {
        folder = tmp;
    } else {
        std::string cache = cacheFolder();
        if (!cache.empty())
            folder = cache + "/" + privateFolderName;
        if (folder.empty() || !makePrivateFolder(folder)) {
            folder = firstFallbackFolder();
            if (!makePrivateFolder(folder))
                folder = fallbackBeside(folder);
            if (folder.empty())
                return {};
        }
    }
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

std::string firstFallbackFolder() {
    return std::string("/tmp/") + privateFolderName + "-" + std::to_string(geteuid());
}

std::string secondFallbackFolder() {
    const passwd* entry = getpwuid(geteuid());
    std::string user = entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
    return firstFallbackFolder() + "-" + suffixOf(user + ":" + std::to_string(geteuid()));
}

std::optional<std::string> temporaryFolderNote() {
    if (note.empty())
        return std::nullopt;
    return note;
}

std::optional<std::string> untrustedExecutableReason(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return std::nullopt; // nothing there: the start itself fails
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return "it belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "it is writable by group or others";
    return std::nullopt;
}

std::optional<std::string> expandEnvironment(const std::string& text) {
    std::string result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('%', pos);
        std::size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) {
            result.append(text, pos);
            break;
        }
        result.append(text, pos, open - pos);
        std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        // An unknown name stays as written, both percent signs included, as on Windows.
        if (value != nullptr)
            result += value;
        else
            result.append(text, open, close - open + 1);
        pos = close + 1;
    }
    return result;
}

namespace {

// The open(2) flags of a std::fopen mode.
int openFlagsOf(const char* mode) {
    bool both = std::strchr(mode, '+') != nullptr;
    int flags = both ? O_RDWR : O_WRONLY;
    if (mode[0] == 'r')
        flags = both ? O_RDWR : O_RDONLY;
    else if (mode[0] == 'w')
        flags |= O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        flags |= O_CREAT | O_APPEND;
    if (std::strchr(mode, 'x') != nullptr)
        flags |= O_EXCL;
    return flags;
}

// The stream takes the descriptor over; nullptr (and the descriptor closed) when it cannot.
std::FILE* streamOn(FileDescriptor descriptor, const char* mode) {
    if (!descriptor)
        return nullptr;
    std::FILE* file = fdopen(descriptor.get(), mode);
    if (file != nullptr)
        descriptor.release(); // the stream closes it
    return file;
}

} // namespace

// What stands at a name in the working folder may be another user's FIFO or
// device: only a regular file is taken, and waiting for one is never begun.
std::FILE* openFile(const std::string& path, const char* mode) {
    return streamOn(openRegularFile(path, openFlagsOf(mode), 0666), mode);
}

// The log holds patient IDs: only a regular file of this user, never one
// reached through a symlink, and it is made private whatever the umask.
std::FILE* openLogFile(const std::string& path) {
    FileDescriptor log = openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (!log)
        return nullptr;
    struct stat info {};
    if (fstat(log.get(), &info) != 0 || info.st_uid != geteuid() || fchmod(log.get(), 0600) != 0)
        return nullptr;
    return streamOn(std::move(log), "a");
}

std::optional<std::string> computerName() {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return std::nullopt;
    std::string name = host;
    name = name.substr(0, name.find('.'));
    return name.substr(0, 15);
}

char pathSeparator() {
    return '/';
}

long long wholeSecondsNow() {
    return static_cast<long long>(std::time(nullptr));
}

void prefaultMemory(void* block, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    // Whole pages inside the block only; a kernel without the advice refuses it.
    auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

void exitProcess(int code) {
    notifyExit(code);
    std::exit(code);
}

bool isAnsiLeadByte(unsigned char) {
    return false;
}

std::size_t pathLengthLimit() {
    return PATH_MAX - 1;
}

std::size_t systemPathLength(const std::string& path) {
    return path.size();
}
