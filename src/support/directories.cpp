// Only OS-independent code: one level is created through support/files.h.
#include "support/directories.h"

#include "support/files.h"
#include "support/log.h"
#include "support/system.h"
#include "support/system_errors.h"

std::uint32_t createDirectoryPath(const std::string& directoryPath) {
    FileStatus status = fileStatus(directoryPath);
    if (status.exists && status.isDirectory)
        return 0;

    const char separator = pathSeparator();
    std::size_t at = directoryPath.find(separator);
    // A drive prefix such as C:\ is not a level of its own.
    if (separator == '\\' && at == 2 && directoryPath[1] == ':')
        at = directoryPath.find(separator, at + 1);
    for (;;) {
        bool last = at == std::string::npos;
        std::string level = last ? directoryPath : directoryPath.substr(0, at + 1);
        std::uint32_t error = createDirectory(level);
        if (error != 0 && error != systemError::alreadyExists)
            return error;
        if (last)
            return 0;
        at = directoryPath.find(separator, at + 1);
    }
}

std::uint32_t createDirectoryForFile(const std::optional<std::string>& filePath) {
    if (!filePath) {
        showMessage("Can not create empty directory path!");
        return systemError::badUnit;
    }
    std::size_t at = filePath->rfind(pathSeparator());
    if (at == std::string::npos) {
        showMessage("Can not create directory path:\n%s", escapeForLog(*filePath).c_str());
        return systemError::badUnit;
    }
    std::uint32_t error = createDirectoryPath(filePath->substr(0, at));
    if (error != 0) {
        showMessage("Can not create directory path:\n%s\nError %d: %s\n",
                    escapeForLog(*filePath).c_str(), static_cast<int>(error),
                    systemErrorText(error).c_str());
        return error;
    }
    return 0;
}
