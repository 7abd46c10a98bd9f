// Log lines and message boxes: the portable part.
#include "support/log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <optional>

namespace {

// What the log functions and showMessage share. The streams are borrowed, not owned, and an absent
// caption differs from an empty one.
struct LogState {
    std::FILE* info = nullptr;
    std::FILE* warning = nullptr;
    std::FILE* error = nullptr;
    std::optional<std::string> caption;
    MessageSink sink = nullptr;
    LogObserver observer = nullptr;
    std::string prefix;
    char timestamp[26] = {};
};

LogState& state() {
    // Built on first use, so a log call from another file's static initialiser finds it ready.
    static LogState s;
    return s;
}

std::string formatText(const char* format, std::va_list args) {
    std::va_list measure;
    // The measuring pass uses up its argument list, so it works on a copy and leaves `args` for
    // the second pass.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return {};
    // vsnprintf also writes a terminating zero, which pop_back removes: "ab" needs 3 bytes and
    // ends as 2.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

// Passes one line to the log file and then to the observer, either of which may be absent. No line
// feed is added, so the format must bring its own.
void writeLine(std::FILE* destination, LogLevel level, const char* levelWord, const char* format,
               std::va_list args) {
    LogState& s = state();
    // With nobody to read the line, the formatting is spared.
    if (destination == nullptr && s.observer == nullptr)
        return;
    if (format != nullptr) {
        std::string text = s.prefix + formatText(format, args);
        if (destination != nullptr) {
            std::time_t now = std::time(nullptr);
            std::tm local{};
#if defined(_WIN32)
            localtime_s(&local, &now);
#else
            localtime_r(&now, &local);
#endif
            // The asctime form, "Www Mmm dd hh:mm:ss yyyy", without its line feed.
            std::strftime(s.timestamp, sizeof s.timestamp, "%a %b %d %H:%M:%S %Y", &local);
            std::fprintf(destination, "%s %s: ", s.timestamp, levelWord);
            // The text is already formatted; fputs keeps a percent sign in it from being read as a
            // conversion.
            std::fputs(text.c_str(), destination);
        }
        if (s.observer != nullptr)
            s.observer(level, text);
    }
    // Flushed on each call, so that the line is out of the process's buffer if the run ends
    // abruptly.
    if (destination != nullptr)
        std::fflush(destination);
}

// The length of the UTF-8 line break (U+0085, U+2028, U+2029) that starts at
// `at`, else 0: a reader that takes the log as UTF-8 would break the line there.
std::size_t utf8LineBreakAt(std::string_view text, std::size_t at) {
    // substr clamps at the end of the text, so a sequence cut off there simply does not match.
    std::string_view rest = text.substr(at);
    if (rest.substr(0, 2) == "\xC2\x85")
        return 2;
    if (rest.substr(0, 3) == "\xE2\x80\xA8" || rest.substr(0, 3) == "\xE2\x80\xA9")
        return 3;
    return 0;
}

void appendHexEscape(std::string& escaped, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    escaped += "\\x";
    // High half first: 0x1B gives "\x1B".
    escaped += digits[byte >> 4];
    escaped += digits[byte & 15];
}

} // namespace

std::string escapeForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        // char may be signed, and bytes from 0x80 up would then compare as below 0x20.
        auto byte = static_cast<unsigned char>(c);
        // Must come before the range test, which would let these bytes through, all of them being
        // 0x80 or above.
        if (std::size_t length = utf8LineBreakAt(text, at)) {
            for (std::size_t i = 0; i < length; ++i)
                appendHexEscape(escaped, static_cast<unsigned char>(text[at + i]));
            // The loop's own step adds the last one: a 3-byte break at 5 moves to 7 here and goes
            // on at 8.
            at += length - 1;
        } else if (byte >= 0x20 && byte != 0x7F) {
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            appendHexEscape(escaped, byte);
        }
    }
    return escaped;
}

// `field` names the LogState stream that is read at the time of each call, so a new destination
// counts from the next line on.
#define STARTER_LOG_FUNCTION(name, field, level, word)                                             \
    void name(const char* format, ...) {                                                           \
        std::va_list args;                                                                         \
        va_start(args, format);                                                                    \
        writeLine(state().field, level, word, format, args);                                       \
        va_end(args);                                                                              \
    }

STARTER_LOG_FUNCTION(logInfo, info, LogLevel::Info, "INFO")
STARTER_LOG_FUNCTION(logWarning, warning, LogLevel::Warning, "WARNING")
STARTER_LOG_FUNCTION(logError, error, LogLevel::Error, "ERROR")

void showMessage(const char* format, ...) {
    // Zeroed, so a null format gives an empty message; vsnprintf cuts longer texts to fit.
    char text[4096] = {};
    if (format != nullptr) {
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    // The entry ends its line even when the text does not, so that the next
    // entry of the log starts a line of its own.
    std::size_t length = std::strlen(text);
    bool ended = length > 0 && text[length - 1] == '\n';
    // The text goes in as an argument, so percent signs in it are not formatted a second time.
    logWarning("MessageBox %s%s", text, ended ? "" : "\n");
    // The sink replaces only the box; the log entry above is written either way.
    if (state().sink != nullptr) {
        state().sink(text);
        return;
    }
    const auto& caption = state().caption;
    showPlatformMessageBox(text, caption ? caption->c_str() : nullptr);
}

void setLogObserver(LogObserver observer) {
    state().observer = observer;
}

void setMessageSink(MessageSink sink) {
    state().sink = sink;
}

void setLinePrefix(const std::string& prefix) {
    state().prefix = prefix;
}

void setLogDestination(std::FILE* file) {
    LogState& s = state();
    // The stream is kept until the next call, so it must be replaced here before its owner closes
    // it.
    s.info = s.warning = s.error = file;
}

std::FILE* logDestination() {
    // Any of the three streams would do, as setLogDestination sets them together.
    return state().info;
}

void setMessageCaption(const std::string& caption) {
    state().caption = caption;
}

std::optional<std::string> messageCaption() {
    return state().caption;
}
