// One user's calls that share a working folder start or hand over one after
// the other: two first calls that overlap (a double click, a RIS that sends two
// requests) would otherwise both find no viewer and both start one. The lock
// is held from the search for a running viewer to the end of the start.
#pragma once

#include <cstdint>
#include <string>

#include "support/system_errors.h"

class StartLock {
  public:
    static constexpr unsigned defaultWaitSeconds = 60;

    // Takes the lock of the viewer at `viewerPath` (POSIX: flock on
    // "%s.lock" beside it; Windows: a named mutex of the session), waiting up
    // to 60 s (tests give a shorter bound); after that, or when the lock
    // cannot be had at all, the call goes on without it and a WARNING line
    // says so.
    explicit StartLock(const std::string& viewerPath, unsigned waitSeconds = defaultWaitSeconds);
    ~StartLock();
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

    // True when another call held the lock first: it may have started a
    // viewer that does not listen on its control port yet.
    bool waited() const { return waited_; }

  private:
    std::intptr_t lock_;
    bool held_ = false;
    bool waited_ = false;
};

// Platform part, for the start lock and the update lock
// (startup/update_lock.h) alike.
namespace startlock {

constexpr std::intptr_t none = -1;

enum class Taken { AtOnce, AfterWaiting, TimedOut, Failed };

// Which of a viewer's locks: the start lock ("%s.lock", the mutex
// "Local\OrvaneStarter:PATH") or the update lock ("%s.update.lock", the mutex
// "Local\OrvaneStarterUpdate:PATH").
enum class Kind { Start, Update };

// The lock object of `viewerPath`; none (with `error` set) when it cannot be had.
std::intptr_t open(const std::string& viewerPath, PlatformError& error, Kind kind = Kind::Start);
// Takes the opened lock, waiting at most `milliseconds` when another holds it.
Taken take(std::intptr_t lock, unsigned milliseconds);
// Releases the lock if it was taken, and closes it.
void close(std::intptr_t lock, bool held);
// What the log calls the lock: the lock file, or the mutex's name.
std::string name(const std::string& viewerPath, Kind kind = Kind::Start);

} // namespace startlock
