// Which roots the POSIX checks trust: the certificate folder, then the bundle
// file, each from its variable or OpenSSL's default.
#include "signature/signature.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

std::string describePlace(const char* variable, const char* fallback, const char* what) {
    const char* set = std::getenv(variable);
    std::string path = set != nullptr ? set : fallback;
    struct stat info {};
    bool present = stat(path.c_str(), &info) == 0;
    return std::string(what) + " " + path + " (" +
           (set != nullptr ? std::string(variable) : std::string("default")) +
           (present ? "" : ", missing") + ")";
}

} // namespace

std::string trustStoreInUse() {
    return describePlace(X509_get_default_cert_dir_env(), X509_get_default_cert_dir(),
                         "folder") +
           ", then " +
           describePlace(X509_get_default_cert_file_env(), X509_get_default_cert_file(), "file");
}
