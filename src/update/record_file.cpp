// The record file beside the viewer: the server's stamp and the tag fingerprint.
#include "update/record_file.h"

#include "support/file_stream.h"
#include "support/log.h"
#include "support/system.h"
#include "update/update_files.h"

#include <cstdio>

std::string readRecordFile(const std::string& path) {
    FileStream file(openFile(path, "rb"));
    if (file == nullptr)
        return {};
    char buffer[4096];
    std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    file.reset();
    return std::string(buffer, count);
}

bool writeRecordFile(const std::string& path, const std::string& stamp,
                     const std::string& fingerprint) {
    std::string content = stamp + "\r\n" + fingerprint;
    TemporaryFile temporary(path);
    FileStream file(temporary.openStream());
    if (file == nullptr)
        return false;
    bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
    // Closed here: a failed close is a failed write.
    written = std::fclose(file.release()) == 0 && written;
    if (!written) {
        std::uint32_t error = lastFileError();
        logError("Can not write %s: %s\n", escapeForLog(temporary.path()).c_str(),
                 systemErrorText(error).c_str());
        return false;
    }
    return temporary.installOver(path, false);
}

bool recordMatchesFingerprint(const std::string& record, const std::string& fingerprint) {
    if (record.size() < fingerprint.size() + 2)
        return false;
    // Compared as text: a NUL in the record ends the comparison (the
    // fingerprint itself never holds one).
    std::string tail = record.substr(record.size() - fingerprint.size());
    return std::string(tail.c_str()) == fingerprint;
}

std::string storedHttpStamp(const std::string& record, const std::string& fingerprint) {
    return record.substr(0, record.size() - fingerprint.size() - 2);
}

std::string storedFileServerStamp(const std::string& record) {
    std::string line = record.substr(0, record.find_first_of("\r\n"));
    if (line.size() > 511)
        line.resize(511);
    if (line.find_first_of(",:") != std::string::npos)
        return "0";
    return line;
}

bool httpStampIsCurrent(const std::string& storedStamp,
                        const std::optional<std::string>& lastModified) {
    return lastModified.has_value() && *lastModified == storedStamp;
}
