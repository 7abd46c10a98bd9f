// Only OS-independent code: the start lock's bound and its log lines; the
// lock itself is in start_lock_posix.cpp and start_lock_win32.cpp.
#include "startup/start_lock.h"

#include "support/log.h"
#include "viewer/checked_start.h"

// Tries to get the lock for this viewer path and returns in every case: a failure or a timeout is
// logged as a warning and the start goes on unlocked. Callers that need to know must look at the
// held and waited state.
StartLock::StartLock(const std::string& viewerPath, unsigned waitSeconds) {
    PlatformError error{};
    lock_ = startlock::open(viewerPath, error);
    if (lock_ == startlock::none) {
        logWarning("The start lock %s could not be had (%s); this call goes on without it.\n",
                   escapeForLog(startlock::name(viewerPath)).c_str(),
                   escapeForLog(startErrorText(error)).c_str());
        return;
    }
    // The wait is passed in milliseconds: 30 seconds become 30000.
    switch (startlock::take(lock_, waitSeconds * 1000)) {
    case startlock::Taken::AtOnce:
        held_ = true;
        break;
    case startlock::Taken::AfterWaiting:
        held_ = waited_ = true;
        break;
    case startlock::Taken::TimedOut:
        // Waited but not held: another call may still be at work on the same viewer.
        waited_ = true;
        logWarning("Another call has held the start lock %s for %u seconds; this call goes on "
                   "without it.\n",
                   escapeForLog(startlock::name(viewerPath)).c_str(), waitSeconds);
        break;
    case startlock::Taken::Failed:
        logWarning("The start lock %s could not be taken; this call goes on without it.\n",
                   escapeForLog(startlock::name(viewerPath)).c_str());
        break;
    }
}

StartLock::~StartLock() {
    // A lock that was opened but not taken is closed too; held_ tells close which of the two it
    // is.
    if (lock_ != startlock::none)
        startlock::close(lock_, held_);
}
