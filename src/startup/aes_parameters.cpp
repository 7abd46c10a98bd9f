// The encrypted parameter block ("-aes_only" sites).
#include "startup/start_options.h"
#include "support/log.h"

// This build reads only plain command lines; a site that demands encrypted
// parameters is refused rather than run with parameters nobody decrypted.
int StartOptions::parseAesCommandLine(const char* /*argumentText*/) {
    showMessage("Encrypted parameters (-aes_only) are not supported by this build.");
    return 3;
}
