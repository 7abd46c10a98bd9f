#include "viewer/processes.h"

std::string viewerProcessName;
std::string closeProcessName;
