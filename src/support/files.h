// Whole-file reading shared by the signature check and stamp-config.
#pragma once

#include <string>
#include <vector>

// Reads the whole file at `path` into `bytes`; false when it cannot be read.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes);
