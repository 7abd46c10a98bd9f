#include "signature/signature.h"

std::string trustStoreInUse() {
    return "the Windows certificate store (Trusted Root Certification Authorities; "
           "WinVerifyTrust and WinHTTP)";
}
