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

// A console shows bytes in its own output code page (850 or 437 where the
// ANSI code page is 1252): the text goes to it converted to that code page.
std::string inConsoleCodePage(const std::string& text) {
    UINT console = GetConsoleOutputCP();
    if (console == 0 || console == GetACP() || text.empty())
        return text;
    std::wstring wide = ansiToWide(text);
    int length = WideCharToMultiByte(console, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return text;
    std::string converted(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(console, 0, wide.data(), static_cast<int>(wide.size()), converted.data(),
                        length, nullptr, nullptr);
    return converted;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// A file or a pipe gets the ANSI text as it is; a console its own code page.
bool writeReport(HANDLE handle, const std::string& text) {
    return writeAll(handle, isConsole(handle) ? inConsoleCodePage(text) : text);
}

} // namespace

void showReport(const std::string& text, const std::string& caption) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD type = output != nullptr && output != INVALID_HANDLE_VALUE ? GetFileType(output)
                                                                     : FILE_TYPE_UNKNOWN;
    if ((type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) &&
        writeReport(output, text))
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        bool shown = false;
        {
            ScopedFileHandle console(CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
            shown = console && writeReport(console.get(), "\r\n" + withCarriageReturns(text));
        }
        FreeConsole();
        if (shown)
            return;
    }
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
}
