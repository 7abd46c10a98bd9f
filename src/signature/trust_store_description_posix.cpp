// Which roots the POSIX checks trust: the certificate folder, then the bundle
// file, each from its variable or OpenSSL's default.
#include "signature/signature.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Turns the certificate folder and bundle file settings into two texts: a description of both
// places and, if there is one, a problem with them. Each place is built from its environment
// variable or the default path, then passed through located(), which fills in whether it exists.
// Nothing is cached, so each call reads the environment and the disk again.
struct Place {
    const char* variable;
    std::string path;
    bool named;   // by its variable, not OpenSSL's default
    bool present; // it exists
};

Place folderPlace() {
    const char* set = std::getenv(X509_get_default_cert_dir_env());
    // present stays false until located() has run; describePlace() on an unlocated place would add
    // ", missing".
    return {X509_get_default_cert_dir_env(), set != nullptr ? set : X509_get_default_cert_dir(),
            set != nullptr, false};
}

Place filePlace() {
    const char* set = std::getenv(X509_get_default_cert_file_env());
    return {X509_get_default_cert_file_env(),
            set != nullptr ? set : X509_get_default_cert_file(), set != nullptr, false};
}

Place located(Place place) {
    struct stat info {};
    // Any stat failure counts as missing, an unreadable parent folder included.
    place.present = stat(place.path.c_str(), &info) == 0;
    return place;
}

std::string describePlace(const Place& place, const char* what) {
    return std::string(what) + " " + place.path + " (" +
           (place.named ? std::string(place.variable) : std::string("default")) +
           (place.present ? "" : ", missing") + ")";
}

// A certificate folder holds its roots under subject-hash names ("1a2b3c4d.0").
bool holdsHashedCertificate(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        return false;
    bool found = false;
    while (dirent* entry = readdir(listing)) {
        const char* dot = std::strchr(entry->d_name, '.');
        // Only the name is tested: in "1a2b3c4d.0" the first dot is at offset 8 and a digit
        // follows, while "ca.pem" has it at 2.
        if (dot != nullptr && dot - entry->d_name == 8 && dot[1] >= '0' && dot[1] <= '9') {
            found = true;
            break;
        }
    }
    closedir(listing);
    return found;
}

bool holdsBytes(const std::string& file) {
    struct stat info {};
    // The content is not parsed; one byte in a regular file is enough.
    return stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

} // namespace

std::string trustStoreInUse() {
    return describePlace(located(folderPlace()), "folder") + ", then " +
           describePlace(located(filePlace()), "file");
}

std::optional<std::string> trustStoreProblem() {
    // The folder is tested first, so its message wins when both named places are missing. A
    // missing default is no problem by itself.
    for (const Place& place : {located(folderPlace()), located(filePlace())})
        if (place.named && !place.present)
            return std::string(place.variable) + " names " + place.path +
                   ", which does not exist: the checks trust no root from it";
    // Only the paths matter here, so located() is not needed; either place holding something is
    // enough.
    if (!holdsHashedCertificate(folderPlace().path) && !holdsBytes(filePlace().path))
        return std::string("neither the folder nor the file holds a certificate: every signature "
                           "and HTTPS check fails");
    return std::nullopt;
}
