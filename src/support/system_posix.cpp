// Operating-system facts on POSIX.
#include "support/system.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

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

std::string moduleFileName() {
    // Windows paths stop at 259 characters; POSIX install paths may be longer.
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return {};
    return std::string(path, static_cast<std::size_t>(length));
}

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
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
    if (result.size() >= 260)
        return std::nullopt;
    return result;
}

std::FILE* openLogFile(const std::string& path) {
    return std::fopen(path.c_str(), "ae");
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
    std::exit(code);
}
