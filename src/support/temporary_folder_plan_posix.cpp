// The choice of temporaryFolder() (system_posix.cpp) asked without mkdir: a
// candidate that exists must be fit as that function requires, one that does
// not must have a parent the user may write to.
#include "support/fitness.h"

#include "support/user_folders_posix.h"
#include "support/system_posix.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Candidate { Fit, Unfit, Makeable };

Candidate judge(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return folderProblem(path) ? Candidate::Unfit : Candidate::Makeable;
    bool fit = S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
               (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return fit ? Candidate::Fit : Candidate::Unfit;
}

bool isFit(const std::string& path) {
    return judge(path) == Candidate::Fit;
}

} // namespace

std::string plannedTemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') {
        std::string folder = tmp;
        return folder.back() == '/' ? folder : folder + "/";
    }
    std::string cache = cacheFolderPath();
    if (!cache.empty() && judge(cache) == Candidate::Unfit)
        cache = followedFolder(cache, isFit);
    if (!cache.empty() && judge(cache) != Candidate::Unfit &&
        judge(cache + "/orvane-starter") != Candidate::Unfit)
        return cache + "/orvane-starter/";
    std::string shared = firstFallbackFolder();
    if (judge(shared) != Candidate::Unfit)
        return shared + "/";
    // The fallbacks of a fallback that is not fit.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && judge(runtime) == Candidate::Fit &&
        judge(std::string(runtime) + "/orvane-starter") != Candidate::Unfit)
        return std::string(runtime) + "/orvane-starter/";
    std::string second = secondFallbackFolder();
    return judge(second) != Candidate::Unfit ? second + "/" : std::string();
}
