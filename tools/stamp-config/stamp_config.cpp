// stamp-config: writes a site configuration into a starter executable, or
// shows what it holds. Stamping comes before signing.
#include "executable_file.h"

#include "startup/site_configuration.h"
#include "support/files.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* usage = "usage: stamp-config FILE --config TEXT\n"
                    "       stamp-config FILE --show\n";

int fail(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "stamp-config: %s: %s\n", path.c_str(), problem.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    bool show = argc == 3 && std::strcmp(argv[2], "--show") == 0;
    bool config = argc == 4 && std::strcmp(argv[2], "--config") == 0;
    if (!show && !config) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string path = argv[1];
    Bytes file;
    if (!readWholeFile(path, file))
        return fail(path, "cannot read the file");

    BlockSearch blocks = findSiteConfigurationBlocks(file);
    if (blocks.count == 0)
        return fail(path, "no site configuration block found");
    if (blocks.count > 1)
        return fail(path, "more than one site configuration block found");

    if (show) {
        auto text = stampedText(file, blocks.offset);
        if (text)
            std::printf("%s\n", text->c_str());
        else
            std::printf("(not stamped)\n");
        return 0;
    }

    std::string text = argv[3];
    if (text.size() > siteTextRoom)
        return fail(path, "the configuration text has " + std::to_string(text.size()) +
                              " characters; the block holds at most " +
                              std::to_string(siteTextRoom));
    if (!text.empty() && text[0] == 'X')
        return fail(path, "a configuration text must not begin with \"X\" (it would read as "
                          "not stamped)");
    if (isSigned(file))
        return fail(path, "the file is already signed; stamp it before signing");

    stampText(file, blocks.offset, text);
    std::string error;
    if (!replaceFile(path, file, error))
        return fail(path, error);
    return 0;
}
