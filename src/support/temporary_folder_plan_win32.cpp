#include "support/fitness.h"
#include "support/system.h"

// GetTempPathA makes nothing.
std::string plannedTemporaryFolder() {
    return temporaryFolder();
}
