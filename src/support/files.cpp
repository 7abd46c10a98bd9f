// Whole-file reading.
#include "support/files.h"

#include <fstream>

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    // With ate the stream opens at its end, so tellg below gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // False also when the file shrank meanwhile and read came up short.
    return static_cast<bool>(in);
}
