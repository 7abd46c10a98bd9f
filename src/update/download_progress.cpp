// The download progress: when to show the window and what it says.
#include "update/download_progress.h"

#include "support/log.h"

namespace {

// A download that ends sooner shows nothing at all.
constexpr auto showAfter = std::chrono::milliseconds(1000);

// Read only when a download first tries to show its window, so setting it later does not close one
// already open.
bool windowsSuppressed = false;

} // namespace

void suppressProgressWindows() {
    windowsSuppressed = true;
}

int progressPercent(std::uint64_t received, std::uint64_t announced) {
    if (announced == 0)
        return 0;
    if (received >= announced)
        return 100;
    // Multiplying first keeps the fraction: 1 of 3 gives 33, where dividing first would give 0.
    return static_cast<int>(received * 100 / announced);
}

DownloadProgress::DownloadProgress() : started_(std::chrono::steady_clock::now()) {}

DownloadProgress::~DownloadProgress() = default;

void DownloadProgress::finish() {
    // Set even if no window was ever tried, so a late advance() returns at once instead of opening
    // one.
    tried_ = true;
    window_.reset();
}

void DownloadProgress::advance(std::uint64_t received, std::uint64_t announced) {
    // The one attempt was suppressed, failed or is over.
    if (tried_ && !window_)
        return;
    auto elapsed = std::chrono::steady_clock::now() - started_;
    if (elapsed < showAfter)
        return;
    if (!tried_) {
        tried_ = true;
        if (windowsSuppressed)
            return;
        window_ = ProgressWindow::create(messageCaption().value_or(""));
    }
    if (window_) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        // The phase moves one step every 40 ms and wraps after 4 seconds: 1000 ms gives 25, 4100
        // ms gives 2.
        window_->show(progressPercent(received, announced), announced != 0,
                      static_cast<int>(ms / 40 % 100));
    }
}
