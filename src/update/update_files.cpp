// The update's file names and the portable part of writing them.
#include "update/update_files.h"

#include <atomic>

std::string temporaryNameBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".part-" + std::to_string(ownProcessNumber()) + "-" +
           std::to_string(counter.fetch_add(1));
}
