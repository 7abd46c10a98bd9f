#include "signature/signature.h"

std::string trustStoreInUse() {
    return "the Windows certificate store (Trusted Root Certification Authorities; "
           "WinVerifyTrust and WinHTTP)";
}

std::optional<std::string> trustStoreProblem() {
    return std::nullopt; // the system's store is always there
}
