// The owner of a C stream: closed when it ends.
#pragma once

#include <cstdio>
#include <memory>

struct FileStreamClose {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

using FileStream = std::unique_ptr<std::FILE, FileStreamClose>;
