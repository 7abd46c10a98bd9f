// Win32 entry point: WinMain runs the portable entry.
#include "startup/entry.h"
#include "support/system.h"
#include "support/win32_support.h"

// The command line comes from GetCommandLineA, not from the parameters.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    exitProcess(runStarter());
}
