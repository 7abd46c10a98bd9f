// Only OS-independent code: one level is created through support/files.h.
#include "support/directories.h"

#include "support/files.h"
#include "support/log.h"
#include "support/path_cuts.h"
#include "support/system.h"
#include "support/system_errors.h"

std::uint32_t createDirectoryPath(const std::string& directoryPath) {
    // A folder that is already there returns at once, without a create call on any of its parents.
    FileStatus status = fileStatus(directoryPath);
    if (status.exists && status.isDirectory)
        return 0;

    for (const std::string& level : directoryLevels(directoryPath, pathSeparator())) {
        std::uint32_t error = createDirectory(level);
        // Upper levels often exist, and another process may create one meanwhile, so alreadyExists
        // lets the loop go on. With only "/data" present, that level reports it and "/data/v" is
        // then created.
        if (error != 0 && error != systemError::alreadyExists)
            return error;
    }
    return 0;
}

std::uint32_t createDirectoryForFile(const std::optional<std::string>& filePath) {
    if (!filePath) {
        showMessage("Can not create empty directory path!");
        return systemError::badUnit;
    }
    std::size_t at = lastSeparator(*filePath, pathSeparator());
    if (at == std::string::npos) {
        showMessage("Can not create directory path:\n%s", escapeForLog(*filePath).c_str());
        return systemError::badUnit;
    }
    // Only the part before the last separator is created: "/data/v/viewer" makes "/data/v", and
    // the file itself is left to the caller.
    std::uint32_t error = createDirectoryPath(filePath->substr(0, at));
    if (error != 0) {
        showMessage("Can not create directory path:\n%s\nError %d: %s\n",
                    escapeForLog(*filePath).c_str(), static_cast<int>(error),
                    systemErrorText(error).c_str());
        return error;
    }
    return 0;
}
