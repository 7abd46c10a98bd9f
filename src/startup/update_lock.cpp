// Only OS-independent code: the update lock's bound and its log lines, on the
// platform part of the start lock.
#include "startup/update_lock.h"

#include "startup/start_lock.h"
#include "support/log.h"
#include "viewer/checked_start.h"

namespace {

constexpr unsigned lockWaitSeconds = 60;

using startlock::Kind;

// The WARNING line is written here, so both callers need only compare the result with none and can
// stop without logging again.
std::intptr_t openLock(const std::string& viewerPath) {
    PlatformError error{};
    std::intptr_t lock = startlock::open(viewerPath, error, Kind::Update);
    if (lock == startlock::none)
        logWarning("The update lock %s could not be had (%s).\n",
                   escapeForLog(startlock::name(viewerPath, Kind::Update)).c_str(),
                   escapeForLog(startErrorText(error)).c_str());
    return lock;
}

} // namespace

UpdateLockState probeUpdateLock(const std::string& viewerPath) {
    std::intptr_t lock = openLock(viewerPath);
    if (lock == startlock::none)
        return UpdateLockState::Unavailable;
    // A wait of 0 ms makes this a single look: a lock in use comes back as TimedOut, which ends up
    // as Held below.
    startlock::Taken taken = startlock::take(lock, 0);
    bool free = taken == startlock::Taken::AtOnce;
    // The second argument must be true only after a successful take, because a Windows mutex is
    // released only by its owner. The lock is gone before the caller reads Free, so another
    // process may take it in between.
    startlock::close(lock, free);
    if (taken == startlock::Taken::Failed)
        return UpdateLockState::Unavailable;
    return free ? UpdateLockState::Free : UpdateLockState::Held;
}

UpdateLock::UpdateLock(const std::string& viewerPath) : lock_(openLock(viewerPath)) {
    if (lock_ == startlock::none)
        return;
    startlock::Taken taken = startlock::take(lock_, lockWaitSeconds * 1000);
    // After TimedOut or Failed, held_ stays false while lock_ is still open, so the destructor has
    // to close it all the same.
    held_ = taken == startlock::Taken::AtOnce || taken == startlock::Taken::AfterWaiting;
    if (taken == startlock::Taken::TimedOut)
        logInfo("Another update has held the update lock %s for %u seconds; this one ends.\n",
                escapeForLog(startlock::name(viewerPath, Kind::Update)).c_str(), lockWaitSeconds);
    else if (taken == startlock::Taken::Failed)
        logWarning("The update lock %s could not be taken.\n",
                   escapeForLog(startlock::name(viewerPath, Kind::Update)).c_str());
}

UpdateLock::~UpdateLock() {
    // On Windows the thread that took the mutex must also run this, since ownership belongs to the
    // thread.
    if (lock_ != startlock::none)
        startlock::close(lock_, held_);
}
