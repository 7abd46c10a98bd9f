#include "support/system.h"

namespace {

ExitObserver& observer() {
    static ExitObserver current = nullptr;
    return current;
}

} // namespace

void setExitObserver(ExitObserver next) {
    observer() = next;
}

void notifyExit(int code) {
    // Once: an observer that ends the process itself must not come back here.
    if (ExitObserver current = observer()) {
        observer() = nullptr;
        current(code);
    }
}
