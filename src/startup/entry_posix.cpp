// POSIX entry point: main hands the argument vector to the portable entry.
#include "startup/entry.h"
#include "support/system.h"
#include "support/system_posix.h"

int main(int argc, char** argv) {
    setProcessArguments(argc, argv);
    exitProcess(runStarter());
}
