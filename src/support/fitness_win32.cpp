/*
 * Judges whether a folder or a log file could be used, without creating either. folderProblem
 * climbs to the nearest existing ancestor and checks that it is a folder; logFileProblem hands it
 * the parent when the log's attributes cannot be read, and otherwise tries a real open. Both put
 * the system's error text into the sentence they return.
 */
#include "support/fitness.h"
#include "support/path_cuts.h"
#include "support/scoped_handle_win32.h"
#include "support/win32_support.h"

namespace {

std::string parentOf(const std::string& path) {
    std::size_t slash = lastSeparator(path, '\\');
    // The empty result tells folderProblem that there is nothing further up.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string errorText(DWORD error) {
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break, which would split the caller's
    // sentence: "Access is denied.\r\n" becomes "Access is denied". With no text at all, error 5
    // reads "error 5".
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    return length > 0 ? std::string(text) : "error " + std::to_string(error);
}

} // namespace

std::optional<std::string> folderProblem(const std::string& folder) {
    if (folder.empty())
        return std::string("no folder");
    std::string at = folder;
    DWORD attributes;
    while ((attributes = GetFileAttributesW(pathToWide(at).c_str())) == INVALID_FILE_ATTRIBUTES) {
        // Read at once, before a later call can replace the thread's last error.
        DWORD error = GetLastError();
        std::string parent = parentOf(at);
        // Only a missing name leads upwards; any other error, such as a refused access, is
        // reported for the level where it occurred.
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || parent.empty())
            return at + ": " + errorText(error);
        at = parent;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return at + " is not a folder";
    return std::nullopt;
}

std::optional<std::string> logFileProblem(const std::string& path) {
    DWORD attributes = GetFileAttributesW(pathToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return folderProblem(parentOf(path));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return path + " is a folder";
    // Opening for appending changes nothing as long as nothing is written.
    ScopedFileHandle file(CreateFileW(pathToWide(path).c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    // OPEN_EXISTING makes the open fail, rather than create the log, if it vanished after the
    // attribute query.
    if (!file)
        return path + " cannot be opened for appending: " + errorText(GetLastError());
    return std::nullopt;
}
