// Updates of one viewer never run at once: the background update holds the
// update lock beside the viewer (POSIX: flock on "%s.update.lock", created as
// the start lock is; Windows: a named mutex of the session) for its whole
// run, and a call starts no background update while it is held.
#pragma once

#include <cstdint>
#include <string>

enum class UpdateLockState { Free, Held, Unavailable };

// Whether another process holds the update lock of `viewerPath` now. A free
// lock is taken and released again at once; Unavailable when the lock cannot
// be had at all (a WARNING line says why).
UpdateLockState probeUpdateLock(const std::string& viewerPath);

class UpdateLock {
  public:
    // Takes the update lock of `viewerPath`, waiting up to 60 s as the start
    // lock does. Not held when another update kept it that long or the lock
    // cannot be had (a line says which): then no update may run.
    explicit UpdateLock(const std::string& viewerPath);
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    bool held() const { return held_; }

  private:
    std::intptr_t lock_;
    bool held_ = false;
};
