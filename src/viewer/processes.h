// Processes and host facts the launch logic asks about: is a viewer running,
// closing running viewers, starting a process, the processor's bitness and
// the terminal session's name. The starter's own process is never touched.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The viewer executable's file name for this run (empty until the run
// sequence sets it before it hands over to a mode).
extern std::string viewerProcessName;
// The file name that terminateProcessesNamed closes.
extern std::string closeProcessName;

// Takes a process's bare executable file name, as the process list reports it.
using ProcessPredicate = bool (*)(const std::string& exeName);

// True for viewerProcessName (exactly) and for the built-in viewer names:
// "orvane.exe", "orvane32.exe", "orvane64.exe" exactly, and any name that
// begins with "salvisto" or "OrvaneLoader" regardless of case.
bool isViewerProcessName(const std::string& exeName);

// True when `exeName` equals closeProcessName regardless of case.
bool isProcessNamed(const std::string& exeName);

// True when another process that `predicate` accepts runs and may be opened
// (signalled on POSIX).
bool findRunningProcess(ProcessPredicate predicate);

// Asks every other process that `predicate` accepts to close (WM_CLOSE to its
// top-level "QWidget" windows; SIGTERM on POSIX), waits up to 5000 ms for it
// to end and terminates it otherwise. Processes that cannot be opened are
// passed over. Always 0.
int terminateProcesses(ProcessPredicate predicate);

// terminateProcesses(isProcessNamed) after setting closeProcessName. Always true.
bool terminateProcessesNamed(const std::string& exeName);

// The same, for the caller's own processes only (process_owner.h): what an
// ordinary call may find and close. The terminate mode alone closes them all.
// An own process that may not be opened (an elevated viewer) is found, though
// not closed.
bool findOwnRunningProcess(ProcessPredicate predicate);
// True when an own process that `predicate` accepts started less than
// `milliseconds` ago: a viewer another call has just started, which may not
// listen on its control port yet.
bool ownProcessStartedWithin(ProcessPredicate predicate, std::uint64_t milliseconds);
int terminateOwnProcesses(ProcessPredicate predicate);
bool terminateOwnProcessesNamed(const std::string& exeName);

// Starts `commandLine`, whose first word names the executable, with the
// starter's environment and folder and none of its handles; never waits for
// it. False when the process could not be created. Logs nothing.
bool startProcess(const std::string& commandLine);

// The bitness of the host's processor: 64, 32, or -1 for any other
// architecture. A 32-bit starter on a 64-bit system still gives 64.
int systemBitness();

// The terminal session's name from the current user's "Volatile Environment"
// registry key (never on POSIX), else from the environment variable
// "SessionName" (its name matched regardless of case); absent when neither has it.
std::optional<std::string> sessionNameFromRegistry();
std::optional<std::string> sessionName();

// Splits a command line into its words as Windows programs do
// (CommandLineToArgvW): the first word runs to the next blank or tab, or, when
// it begins with a double quote, to the next double quote, with no escapes.
// In later words 2n backslashes before a double quote give n backslashes and
// the quote opens or closes a quoted part; 2n+1 give n backslashes and a
// literal quote; other backslashes are literal; inside a quoted part two
// double quotes give one literal quote and end the quoted part.
std::vector<std::string> splitWindowsCommandLine(std::string_view commandLine);

// Platform part.

// How startDetachedProcess starts a process. `opened` is -1 to start the file
// the first word names (looked for on PATH on POSIX), or the checked
// executable's (checked_start.h): on POSIX its descriptor, whose very file is
// started; on Windows its handle, which its owner holds, allowing no writing,
// renaming or deleting, through the call. `background`: at low priority
// (POSIX: nice 19 and the idle I/O class; Windows: BELOW_NORMAL_PRIORITY_CLASS
// and no window). `application` (Windows): the file to run, when the first
// word only names the program as a caller wrote it.
struct DetachedStart {
    std::intptr_t opened = -1;
    bool background = false;
    std::string application;
};

// Starts `commandLine` as startProcess does: 0, or the system's error code.
std::uint32_t startDetachedProcess(const std::string& commandLine, const DetachedStart& how);

// Starts a detached copy of the very executable this process runs from
// (Linux: /proc/self/exe, opened once; Windows: the module's own path) with
// `commandLine`, whose first word is the program path as this run was given
// it, as a background process (DetachedStart). 0, or the system's error code.
std::uint32_t startOwnCopy(const std::string& commandLine);

// Lowers this process's priority for background work (POSIX: nice 19 and the
// idle I/O class; Windows: PROCESS_MODE_BACKGROUND_BEGIN). Only system calls
// that are safe between fork and exec.
void enterBackgroundPriority();

// How a watched process ended: its exit code, or on POSIX the signal that
// ended it.
struct ProcessEnd {
    bool bySignal = false;
    std::uint32_t code = 0;
};

// A started process whose end the starter sees for a bounded time (the first
// start of a newly installed viewer). It is never the starter's zombie, and
// the starter does not wait for it beyond that time: destroying the object
// lets it go (POSIX: the intermediate child stops watching and ends; Windows:
// the process handle is closed).
class WatchedProcess {
  public:
    virtual ~WatchedProcess() = default;
    // The process's end when it ended within `milliseconds`; absent while it
    // runs, or once its end can no longer be seen.
    virtual std::optional<ProcessEnd> waitForEnd(unsigned milliseconds) = 0;
};

// Starts `commandLine` as startDetachedProcess does, and gives in `watched`
// a watch of its end that lasts at most `watchMilliseconds`: 0, or the
// system's error code (then `watched` stays empty).
std::uint32_t startWatchedProcess(const std::string& commandLine, std::intptr_t opened,
                                  unsigned watchMilliseconds,
                                  std::unique_ptr<WatchedProcess>& watched);

// One running process: its id and bare executable file name.
struct ProcessEntry {
    unsigned long id = 0;
    std::string exeName;
};

// Every process of the system, or absent when the list cannot be taken. On
// POSIX only those this process may signal: the others cannot be opened.
std::optional<std::vector<ProcessEntry>> listProcesses();

// How long ago the process `id` started; absent when that cannot be read.
std::optional<std::uint64_t> processAgeMilliseconds(unsigned long id);
unsigned long currentProcessId();
// The "SessionName" variable of the environment, its name matched regardless of case.
std::optional<std::string> sessionNameFromEnvironment();

// A process opened for waiting and terminating; released when destroyed.
class OpenedProcess {
  public:
    virtual ~OpenedProcess() = default;
    // Nullptr when the process may not be opened (or is gone).
    static std::unique_ptr<OpenedProcess> open(unsigned long id);
    // The polite close request; does not wait.
    virtual void requestClose() = 0;
    // True when the process ended within `milliseconds`.
    virtual bool waitForEnd(unsigned milliseconds) = 0;
    // Ends it with exit code 0 (SIGKILL on POSIX).
    virtual void terminate() = 0;
};
