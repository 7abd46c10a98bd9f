#include "support/fitness.h"
#include "support/system.h"

// GetTempPathW makes nothing.
std::string plannedTemporaryFolder() {
    return temporaryFolder();
}
