// Message boxes on POSIX: the text goes to standard error and nothing waits.
#include "support/log.h"

#include <cstring>

void showPlatformMessageBox(const char* text, const char* /*caption*/) {
    std::fputs(text, stderr);
    std::size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
}
