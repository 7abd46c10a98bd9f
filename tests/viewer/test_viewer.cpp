// The test viewer's common part: settings, the record and the tag block.
#include "test_viewer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define VIEWER_X10 "XXXXXXXXXX"
#define VIEWER_X100                                                                                \
    VIEWER_X10 VIEWER_X10 VIEWER_X10 VIEWER_X10 VIEWER_X10 VIEWER_X10 VIEWER_X10 VIEWER_X10        \
        VIEWER_X10 VIEWER_X10

// The viewer's 520-byte configuration block, in the same layout as the
// starter's: the tag marker and "X" up to byte 511, then "ENDOFMEM". The
// update stamps its tag text over the marker.
extern "C" {
volatile char viewerConfigurationBlock[521] =
    "XORVANEXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX" VIEWER_X100 VIEWER_X100 VIEWER_X100
        VIEWER_X100 VIEWER_X10 VIEWER_X10 VIEWER_X10 VIEWER_X10 VIEWER_X10 VIEWER_X10 "XX"
    "ENDOFMEM";
}
static_assert(sizeof viewerConfigurationBlock == 521);

namespace {

std::string recordPath;
std::mutex recordLock;

std::string encoded(const std::string& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (c <= 0x20 || c == '%' || c >= 0x7F) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string environment(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// A build can be made to fail at once: bytes appended to the test viewer
// before it is signed that read "exit-at-start=N" (it ends with exit code N)
// or "abort-at-start" (it aborts, a signal on POSIX). The viewer looks for
// them in its own file.
void failAtStartIfBuiltTo(const char* ownPath) {
    std::FILE* self = std::fopen(ownPath, "rb");
    if (self == nullptr)
        return;
    std::string content;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, self)) > 0)
        content.append(buffer, got);
    std::fclose(self);
    // The texts searched for stand in this file too, but not followed by a digit or "!".
    const std::string exitWord = std::string("exit-at-start") + "=";
    for (std::size_t at = content.find(exitWord); at != std::string::npos;
         at = content.find(exitWord, at + 1)) {
        char next = at + exitWord.size() < content.size() ? content[at + exitWord.size()] : 0;
        if (next >= '0' && next <= '9')
            std::exit(std::atoi(content.c_str() + at + exitWord.size()));
    }
    if (content.find(std::string("abort-at-start") + "!") != std::string::npos)
        std::abort();
}

} // namespace

void record(const char* word, const std::string& value) {
    std::lock_guard<std::mutex> hold(recordLock);
    if (recordPath.empty())
        return;
    // Opened for each line, so that every line is on disk at once.
    if (std::FILE* file = std::fopen(recordPath.c_str(), "ab")) {
        std::fprintf(file, "%s %s\n", word, encoded(value).c_str());
        std::fclose(file);
    }
}

std::string replyText(int length) {
    std::string reply;
    for (int i = 0; i < length; ++i)
        reply += i == 0 ? 'R' : static_cast<char>('a' + (i - 1) % 26);
    return reply;
}

int main(int argc, char** argv) {
    ViewerSettings settings;
    recordPath = environment("ORVANE_TEST_RECORD");
    settings.port = std::atoi(environment("ORVANE_TEST_PORT", "0").c_str());
    settings.ack = environment("ORVANE_TEST_ACK", "byte");
    settings.pipe = environment("ORVANE_TEST_PIPE");
    settings.replyLength = std::atoi(environment("ORVANE_TEST_REPLY", "16").c_str());
    settings.ignoreClose = environment("ORVANE_TEST_IGNORE_CLOSE") == "1";
    settings.lifetimeSeconds = std::atoi(environment("ORVANE_TEST_LIFETIME", "60").c_str());

    char block[513] = {};
    for (int i = 0; i < 512; ++i)
        block[i] = viewerConfigurationBlock[i];
    record("tag", std::string(block, std::strlen(block)));
    for (int i = 0; i < argc; ++i)
        record("arg", argv[i]);
    failAtStartIfBuiltTo(argv[0]);
    int code = runViewer(settings, argc, argv);
    record("exit", std::to_string(code));
    return code;
}
