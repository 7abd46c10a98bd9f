// Message boxes on Windows.
#include "support/log.h"
#include "support/win32_support.h"

void showPlatformMessageBox(const char* text, const char* caption) {
    // MB_SERVICE_NOTIFICATION requires a null owner window and shows the box even without a
    // logged-on user.
    MessageBoxA(nullptr, text, caption,
                MB_OK | MB_ICONHAND | MB_SYSTEMMODAL | MB_SERVICE_NOTIFICATION);
}
