// POSIX: no progress window.
#include "update/download_progress.h"

// Standard error stays reserved for the message boxes: nothing is shown.
std::unique_ptr<ProgressWindow> ProgressWindow::create(const std::string&) {
    return nullptr;
}
