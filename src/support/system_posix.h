// POSIX only: main hands its arguments over, so that processCommandLine() can
// rebuild the command line a Windows caller would have passed.
#pragma once

void setProcessArguments(int argc, char** argv);
