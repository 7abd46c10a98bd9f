// Only OS-independent code.
#include "update/line_record.h"

#include "support/file_stream.h"
#include "support/log.h"
#include "support/system.h"
#include "update/update_files.h"

#include <cstdint>
#include <cstdio>

// Reads small files as text, splits them into lines and writes lines back as a whole file.
// Splitting and joining are inverse, so unlimited lines written back give the same bytes. A read
// takes at most 4096 bytes, so a record must fit in that to come back whole. A write replaces the
// old file only after the new one is closed without error.
std::string readLineRecord(const std::string& path) {
    FileStream file(openFile(path, "rb"));
    if (file == nullptr)
        return {};
    char buffer[4096];
    std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    file.reset();
    return std::string(buffer, count);
}

std::vector<std::string> recordLines(const std::string& text, std::size_t most) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // The end itself counts as a start: "a\r\n" gives "a" and then an empty line.
    while (at <= text.size()) {
        // With `most` 2, "a\r\nb\r\nc" gives "a" and "b\r\nc".
        std::size_t end = lines.size() + 1 < most ? text.find("\r\n", at) : std::string::npos;
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

bool writeLineRecord(const std::string& path, const std::vector<std::string>& lines) {
    std::string content;
    for (std::size_t i = 0; i < lines.size(); ++i)
        content += (i == 0 ? "" : "\r\n") + lines[i];
    TemporaryFile temporary(path);
    FileStream file(temporary.openStream());
    if (file == nullptr)
        return false;
    bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
    // Closed here: a failed close is a failed write.
    written = std::fclose(file.release()) == 0 && written;
    if (!written) {
        // Taken before the log call, whose own work could change the last error.
        std::uint32_t error = lastFileError();
        logError("Can not write %s: %s\n", escapeForLog(temporary.path()).c_str(),
                 systemErrorText(error).c_str());
        return false;
    }
    return temporary.installOver(path, false);
}
