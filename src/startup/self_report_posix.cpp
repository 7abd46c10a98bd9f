// Reports on POSIX go to standard output.
#include "startup/self_report.h"

#include <cstdio>

void showReport(const std::string& text, const std::string& /*caption*/) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}
