/*
 * Names Linux as the running system, which foreignExecutableRefusal compares downloads with.
 */
#include "update/executable_kind.h"

ExecutableSystem thisSystem() {
    return ExecutableSystem::linuxElf;
}
