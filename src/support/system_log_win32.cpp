// The Application event log. Every entry has event id 1, whose text in
// start.exe's message table is "%1": the line itself.
#include "support/system_log.h"
#include "support/win32_support.h"

namespace {

constexpr DWORD lineEventId = 1;

HANDLE& source() {
    static HANDLE handle = nullptr;
    return handle;
}

// The length -1 makes the count include the closing NUL, which pop_back removes: "abc" counts 4
// and ends as 3. When the conversion fails, the one-character buffer leaves an empty string.
std::wstring wideText(const std::string& text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    wide.pop_back();
    return wide;
}

} // namespace

void openPlatformSystemLog(const std::string& /*ident*/) {
    source() = RegisterEventSourceW(nullptr, wideText(systemLogEventSource).c_str());
}

void writePlatformSystemLog(LogLevel level, const std::string& text) {
    // Null before the log is opened or when registering the source failed; the line is then
    // dropped.
    if (source() == nullptr)
        return;
    WORD type = level == LogLevel::Error     ? EVENTLOG_ERROR_TYPE
                : level == LogLevel::Warning ? EVENTLOG_WARNING_TYPE
                                             : EVENTLOG_INFORMATION_TYPE;
    // A named variable, because the array below holds only a pointer into it until ReportEventW
    // returns.
    std::wstring wide = wideText(text);
    LPCWSTR strings[] = {wide.c_str()};
    ReportEventW(source(), type, 0, lineEventId, nullptr, 1, 0, strings, nullptr);
}
