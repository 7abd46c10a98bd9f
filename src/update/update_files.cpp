// The update's file names and the portable part of writing them.
#include "update/update_files.h"

#include "support/log.h"

#include <atomic>

std::string temporaryNameBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".part-" + std::to_string(ownProcessNumber()) + "-" +
           std::to_string(counter.fetch_add(1));
}

namespace {

// A name taken by someone else (a planted file or symlink) moves on to the next.
constexpr int creationAttempts = 8;

} // namespace

TemporaryFile::TemporaryFile(const std::string& target) {
    std::uint32_t error = 0;
    for (int attempt = 0; attempt < creationAttempts; ++attempt) {
        path_ = temporaryNameBeside(target);
        error = createGuardedFile(path_, guard_);
        if (error != systemError::alreadyExists)
            break;
    }
    created_ = error == 0;
    if (!created_)
        logError("Can not create %s: %s\n", escapeForLog(path_).c_str(),
                 systemErrorText(error).c_str());
}

TemporaryFile::~TemporaryFile() {
    // Released first: Windows deletes no file that is open without delete sharing.
    guard_.reset();
    if (created_ && !installed_)
        deleteFile(path_);
}

std::FILE* TemporaryFile::openStream() {
    return created_ && guard_ ? streamOnGuardedFile(*guard_, path_) : nullptr;
}

bool TemporaryFile::installOver(const std::string& target, bool executable) {
    if (!created_)
        return false;
    std::uint32_t error = installGuardedFile(guard_, path_, target, executable);
    if (error != 0) {
        logError("Can not replace %s with %s: %s\n", escapeForLog(target).c_str(),
                 escapeForLog(path_).c_str(), systemErrorText(error).c_str());
        return false;
    }
    installed_ = true;
    // The installed file is the viewer now: a descriptor still open for writing
    // would make every start of it fail (ETXTBSY), also another starter's.
    guard_.reset();
    return true;
}
