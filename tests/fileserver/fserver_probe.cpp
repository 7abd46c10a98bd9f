// Drives FClientUpdater for the end-to-end tests, one object for all steps,
// as the download procedure uses it:
//
//   fserver_probe [--port N] [--timeouts HELLO_MS REPLY_MS] SERVER STEP...
//   STEP: mtime STAMP PATH TAG | fetch PATH OUTPUT | close
//
// Each step prints one line: "mtime RESULT 'ANSWER' connected=0|1",
// "fetch ok SIZE connected=0|1" (the bytes written to OUTPUT) or
// "fetch none connected=0|1", "close RESULT".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport/file_server_client.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: fserver_probe [--port N] [--timeouts HELLO_MS REPLY_MS] SERVER "
                         "(mtime STAMP PATH TAG | fetch PATH OUTPUT | close)...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    FClientUpdater client;
    int at = 1;
    while (at < argc && std::strncmp(argv[at], "--", 2) == 0) {
        if (std::strcmp(argv[at], "--port") == 0 && at + 1 < argc) {
            client.setPort(static_cast<std::uint16_t>(std::atoi(argv[at + 1])));
            at += 2;
        } else if (std::strcmp(argv[at], "--timeouts") == 0 && at + 2 < argc) {
            client.setTimeouts(std::atoi(argv[at + 1]), std::atoi(argv[at + 2]));
            at += 3;
        } else {
            return usage();
        }
    }
    if (at >= argc)
        return usage();
    client.setServer(argv[at++]);
    while (at < argc) {
        std::string step = argv[at];
        if (step == "mtime" && at + 3 < argc) {
            std::string answer;
            int result =
                client.queryModificationTime(argv[at + 1], argv[at + 2], argv[at + 3], answer);
            std::printf("mtime %d '%s' connected=%d\n", result, answer.c_str(),
                        client.isConnected() ? 1 : 0);
            at += 4;
        } else if (step == "fetch" && at + 2 < argc) {
            std::uint32_t size = 0;
            FileBlock block = client.fetchFile(argv[at + 1], size);
            if (block) {
                std::FILE* out = std::fopen(argv[at + 2], "wb");
                bool written = out != nullptr && std::fwrite(block.get(), 1, size, out) == size;
                if (out != nullptr)
                    std::fclose(out);
                std::printf("fetch %s %u connected=%d\n", written ? "ok" : "unwritten",
                            static_cast<unsigned>(size), client.isConnected() ? 1 : 0);
            } else {
                std::printf("fetch none connected=%d\n", client.isConnected() ? 1 : 0);
            }
            at += 3;
        } else if (step == "close") {
            std::printf("close %d\n", client.closeConnection());
            at += 1;
        } else {
            return usage();
        }
        std::fflush(stdout);
    }
    return 0;
}
