// Reports on Windows: start.exe is a GUI program, which has no console of its
// own. A caller that redirected the output gets the text there; one started
// from a console sees it on that console; anyone else gets a message box.
#include "startup/self_report.h"
#include "support/scoped_handle_win32.h"
#include "support/win32_support.h"

namespace {

bool writeAll(HANDLE handle, const std::string& text) {
    DWORD written = 0;
    return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// Line feeds as a console and Notepad show them.
std::string withCarriageReturns(const std::string& text) {
    std::string converted;
    for (char c : text) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
}

} // namespace

void showReport(const std::string& text, const std::string& caption) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD type = output != nullptr && output != INVALID_HANDLE_VALUE ? GetFileType(output)
                                                                     : FILE_TYPE_UNKNOWN;
    if ((type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) &&
        writeAll(output, text))
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        bool shown = false;
        {
            ScopedFileHandle console(CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
            shown = console && writeAll(console.get(), "\r\n" + withCarriageReturns(text));
        }
        FreeConsole();
        if (shown)
            return;
    }
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
}
