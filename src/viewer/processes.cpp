// Processes: the viewer name table, the predicates, the terminate loop and the
// Windows command-line split. Only OS-independent code; the system is asked
// through the platform part declared in processes.h.
#include "viewer/processes.h"

#include "viewer/process_owner.h"

#include <cctype>

// Filters the system's process list by a name predicate, the running process's own id and a scope,
// then reports or closes what is left. Predicates are plain function pointers without state, so
// the names they compare with live in these two globals. closeProcessName must therefore be set
// before isProcessNamed runs, which the functions taking a name do themselves. findRunning and
// terminateMatching hold the shared loops, and the public functions choose the scope. The
// command-line split at the end stands apart and touches no process.
std::string viewerProcessName;
std::string closeProcessName;

namespace {

struct ViewerName {
    bool prefix; // prefix rows ignore case; whole-name rows do not
    std::string_view name;
};

constexpr ViewerName viewerNames[] = {
    {false, "orvane.exe"}, {false, "orvane32.exe"}, {false, "orvane64.exe"},
    {true, "salvisto"},    {true, "OrvaneLoader"},
};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // tolower is undefined for negative values other than EOF, so each char is cast to unsigned
    // char first.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Applies to each process in turn: two that ignore the close request hold the caller for about 10
// seconds.
constexpr unsigned closeWaitMilliseconds = 5000;

} // namespace

bool isViewerProcessName(const std::string& exeName) {
    // While no name is set, an empty exeName must not count as a match.
    if (!viewerProcessName.empty() && viewerProcessName == exeName)
        return true;
    for (const ViewerName& row : viewerNames) {
        // "SALVISTO-2.exe" is cut to 8 characters and matches "salvisto"; "Orvane.exe" fails, as
        // whole names compare exactly.
        if (row.prefix ? exeName.size() >= row.name.size() &&
                             equalIgnoringCase(std::string_view(exeName).substr(0, row.name.size()),
                                               row.name)
                       : exeName == row.name)
            return true;
    }
    return false;
}

bool isProcessNamed(const std::string& exeName) {
    return equalIgnoringCase(exeName, closeProcessName);
}

namespace {

enum class Scope { All, CallersOwn };

bool inScope(const ProcessEntry& entry, Scope scope) {
    return scope == Scope::All || isCallersOwnProcess(entry.id);
}

bool findRunning(ProcessPredicate predicate, Scope scope) {
    auto processes = listProcesses();
    if (!processes)
        return false;
    unsigned long self = currentProcessId();
    for (const ProcessEntry& entry : *processes) {
        // The owner is looked up last, so only for other processes whose name matched.
        if (entry.id == self || !predicate(entry.exeName) || !inScope(entry, scope))
            continue;
        // The caller's own process runs even where it may not be opened: a
        // viewer started "as administrator" refuses a caller that is not
        // elevated, and still takes the hand-over.
        if (scope == Scope::CallersOwn || OpenedProcess::open(entry.id))
            return true;
    }
    return false;
}

int terminateMatching(ProcessPredicate predicate, Scope scope) {
    auto processes = listProcesses();
    if (!processes)
        return 0;
    unsigned long self = currentProcessId();
    for (const ProcessEntry& entry : *processes) {
        if (entry.id == self || !predicate(entry.exeName) || !inScope(entry, scope))
            continue;
        // One opened object serves the request, the wait and the termination, so a reused id
        // cannot redirect the later steps to another process.
        std::unique_ptr<OpenedProcess> process = OpenedProcess::open(entry.id);
        if (!process)
            continue;
        process->requestClose();
        if (!process->waitForEnd(closeWaitMilliseconds))
            process->terminate();
    }
    return 0;
}

} // namespace

bool startProcess(const std::string& commandLine) {
    return startDetachedProcess(commandLine, {}) == 0;
}

bool findRunningProcess(ProcessPredicate predicate) {
    return findRunning(predicate, Scope::All);
}

int terminateProcesses(ProcessPredicate predicate) {
    return terminateMatching(predicate, Scope::All);
}

bool terminateProcessesNamed(const std::string& exeName) {
    // Must precede the call, since isProcessNamed reads the name from this global.
    closeProcessName = exeName;
    terminateProcesses(isProcessNamed);
    return true;
}

bool findOwnRunningProcess(ProcessPredicate predicate) {
    return findRunning(predicate, Scope::CallersOwn);
}

bool ownProcessStartedWithin(ProcessPredicate predicate, std::uint64_t milliseconds) {
    auto processes = listProcesses();
    if (!processes)
        return false;
    unsigned long self = currentProcessId();
    for (const ProcessEntry& entry : *processes) {
        if (entry.id == self || !predicate(entry.exeName) || !isCallersOwnProcess(entry.id))
            continue;
        std::optional<std::uint64_t> age = processAgeMilliseconds(entry.id);
        // An unreadable age does not count as recent. The limit is exclusive: with 3000, an age of
        // 2999 matches and 3000 does not.
        if (age && *age < milliseconds)
            return true;
    }
    return false;
}

int terminateOwnProcesses(ProcessPredicate predicate) {
    return terminateMatching(predicate, Scope::CallersOwn);
}

bool terminateOwnProcessesNamed(const std::string& exeName) {
    closeProcessName = exeName;
    terminateOwnProcesses(isProcessNamed);
    return true;
}

std::optional<std::string> sessionName() {
    if (auto fromRegistry = sessionNameFromRegistry())
        return fromRegistry;
    return sessionNameFromEnvironment();
}

std::vector<std::string> splitWindowsCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    // Does not check the range, so test `at` against line.size() before each call.
    auto isBlank = [&](std::size_t at) { return line[at] == ' ' || line[at] == '\t'; };

    // The program name: no escapes, quotes only group.
    std::string program;
    if (pos < line.size() && line[pos] == '"') {
        std::size_t close = line.find('"', 1);
        // For `"a b" c` close is 4, so three characters are taken and pos becomes 5. Without a
        // closing quote, npos as the count takes the rest.
        program = line.substr(1, close == std::string_view::npos ? close : close - 1);
        // The next word begins right after the closing quote, blank or not.
        pos = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (pos < line.size() && !isBlank(pos))
            program += line[pos++];
    }
    // Pushed even when empty, so the result has at least one word.
    words.push_back(program);

    while (true) {
        while (pos < line.size() && isBlank(pos))
            ++pos;
        if (pos >= line.size())
            break;
        std::string word;
        bool quoted = false;
        while (pos < line.size() && (quoted || !isBlank(pos))) {
            std::size_t backslashes = 0;
            while (pos < line.size() && line[pos] == '\\') {
                ++backslashes;
                ++pos;
            }
            if (pos < line.size() && line[pos] == '"') {
                // Three backslashes before a quote give one backslash and a literal quote; four
                // give two, and the quote opens or closes a part.
                word.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    word += '"';
                } else if (quoted && pos + 1 < line.size() && line[pos + 1] == '"') {
                    word += '"';
                    // The part ends here, so `"a""b c"` after the program name gives the words
                    // `a"b` and `c`. Both quotes are skipped, one here and one below.
                    quoted = false;
                    ++pos;
                } else {
                    quoted = !quoted;
                }
                ++pos;
            } else {
                word.append(backslashes, '\\');
                if (backslashes == 0 && pos < line.size())
                    word += line[pos++];
            }
        }
        words.push_back(word);
    }
    return words;
}
