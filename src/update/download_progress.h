// The progress of a long viewer download. On Windows a small window appears
// once a download has run for about a second and closes when it ends; it
// never asks anything and never changes an outcome, and where no window can
// be made none appears. Elsewhere nothing is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// Platform part: the window itself.
class ProgressWindow {
  public:
    virtual ~ProgressWindow() = default;
    // Nullptr where no window can be made (always on POSIX).
    static std::unique_ptr<ProgressWindow> create(const std::string& caption);
    // Shows `percent` (0 to 100), or a moving bar at `phase` when the length
    // is unknown, and handles the window's pending messages.
    virtual void show(int percent, bool lengthKnown, int phase) = 0;
};

class DownloadProgress {
  public:
    DownloadProgress();
    ~DownloadProgress();
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;

    // Called from the download's chunk sink with the bytes received so far and
    // the length the server announced (0 when it announced none).
    void advance(std::uint64_t received, std::uint64_t announced);
    // The download has ended: the window goes, and none appears any more.
    void finish();

  private:
    std::chrono::steady_clock::time_point started_;
    std::unique_ptr<ProgressWindow> window_;
    bool tried_ = false;
};

// From now on no download of this process shows a window (a background update).
void suppressProgressWindows();

// The percentage of `received` against `announced`, capped at 100.
int progressPercent(std::uint64_t received, std::uint64_t announced);
