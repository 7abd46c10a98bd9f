// The viewer's command line. Only OS-independent code: the starter's own path
// comes from support/system.h.
#include "viewer/viewer_command_line.h"

#include "request/start_options.h"
#include "support/path_cuts.h"
#include "support/system.h"

namespace {

bool isSet(const std::string& text) {
    return !text.empty();
}

// The text with every occurrence of `secret` replaced by the mask.
std::string maskOccurrences(std::string_view text, std::string_view secret) {
    std::string masked;
    if (secret.empty())
        return std::string(text);
    std::size_t pos = 0;
    for (std::size_t found = text.find(secret); found != std::string_view::npos;
         found = text.find(secret, pos)) {
        masked.append(text.substr(pos, found - pos));
        masked.append(secretMask);
        pos = found + secret.size();
    }
    masked.append(text.substr(pos));
    return masked;
}

// The password of one address word, found as the update-address parser finds
// it: behind an optional scheme, between the first ":" and the first "@".
std::string maskWordPassword(std::string_view word) {
    std::size_t rest = word.find("://");
    rest = rest == std::string_view::npos ? 0 : rest + 3;
    std::size_t at = word.find('@', rest);
    std::size_t colon = word.find(':', rest);
    if (at == std::string_view::npos || colon == std::string_view::npos || colon > at ||
        colon + 1 == at)
        return std::string(word);
    return std::string(word.substr(0, colon + 1)) + std::string(secretMask) +
           std::string(word.substr(at));
}

// Appends the pieces of one line twice: as the viewer gets it, and as the log shows it.
class LinePair {
  public:
    void add(std::string_view text) { add(text, text); }
    void add(std::string_view real, std::string_view logged) {
        real_.append(real);
        logged_.append(logged);
    }
    std::string& real() { return real_; }
    std::string& logged() { return logged_; }

  private:
    std::string real_;
    std::string logged_;
};

std::string quoted(const std::string& text) {
    return quoteArgument(text, true);
}

// What the viewer opens and for whom it was called.
void addStudyOptions(const StartOptions& options, LinePair& line) {
    if (options.cdViewer)
        line.add(" -cdviewer");
    if (isSet(options.accessionNumber))
        line.add(" -acc " + quoted(options.accessionNumber));
    if (isSet(options.studyUids))
        line.add(" -siuids " + quoted(options.studyUids));
    if (isSet(options.caller))
        line.add(" -caller " + quoted(options.caller));
}

// Who works with the viewer; the key shows in the log as the mask.
void addUserOptions(const StartOptions& options, LinePair& line) {
    const std::string& user = options.remoteSystemUser;
    if (isSet(user) && options.sapMode)
        line.add(" -sapuser " + quoted(user));
    else if (isSet(user) && isSet(options.caller))
        line.add(" -csuser " + quoted(user));
    if (options.sapMode)
        for (const std::string& group : options.groups)
            line.add(" -sapgroup " + quoted(group));
    if (isSet(user) && isSet(options.key) && !options.sapMode)
        line.add(" -user " + quoted(user) + " -password " + quoted(options.key),
                 " -user " + quoted(user) + " -password " + quoteArgument(secretMask, true));
    if (isSet(options.computerAuthName))
        line.add(" -sapuser " + quoted(options.computerAuthName));
}

void addLocalOptions(const StartOptions& options, LinePair& line) {
    if (options.noRisPort)
        line.add(" -norisport");
    if (options.importPath)
        line.add(" -import " + quoted(*options.importPath));
}

// The loader information: the starter's path, its arguments and its site
// configuration, with the key and the addresses' passwords masked in the log.
void addLoaderInformation(const StartOptions& options, LinePair& line) {
    std::string ownPath = moduleFileName();
    std::string_view arguments = options.rawArguments.value_or(std::string_view());
    std::string_view configuration;
    if (options.configText != nullptr) {
        std::string_view block(options.configText, options.configLength);
        configuration = block.substr(0, block.find('\0'));
    }
    // The -key values where the parser read them, and the key wherever else it stands.
    std::string loggedArguments = maskAddressPasswords(
        maskOccurrences(maskRanges(arguments, options.keyValueRanges), options.key));
    std::string loggedConfiguration =
        maskAddressPasswords(maskOccurrences(configuration, options.key));
    line.add(" -orvaneloaderinfo \"#exe: " + quoteArgument(ownPath, false));
    line.add("  #param: " + quoteArgument(arguments, false),
             "  #param: " + quoteArgument(loggedArguments, false));
    line.add("  #tag: " + quoteArgument(configuration, false),
             "  #tag: " + quoteArgument(loggedConfiguration, false));
    line.add(" ###\"");
}

void addClosingArguments(const StartOptions& options, LinePair& line) {
    if (options.usePipe)
        line.add(" -pipe");
    if (isSet(options.passThroughArgs))
        line.add(" " + options.passThroughArgs);
    if (options.cwApiTool)
        line.add(" -regid viewer");
    if (isSet(options.patientId))
        line.add(" " + quoted(options.patientId));
    if (isSet(options.remoteSystemUser) && !isSet(options.key) && !options.sapMode)
        line.add(" " + quoted(options.remoteSystemUser));
}

} // namespace

std::string quoteArgument(std::optional<std::string_view> text, bool surround) {
    std::string quoted;
    if (!text || text->empty())
        return quoted;
    if (surround)
        quoted += '"';
    std::size_t backslashes = 0;
    for (std::size_t at = 0; at < text->size(); ++at) {
        char c = (*text)[at];
        if (isAnsiLeadByte(static_cast<unsigned char>(c)) && at + 1 < text->size()) {
            // A double-byte character: its second byte may be that of "\", but is none.
            quoted += text->substr(at, 2);
            backslashes = 0;
            ++at;
            continue;
        }
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes right before a double quote would escape it: double them.
            if (c == '"')
                quoted.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        quoted += c;
    }
    if (surround) {
        quoted.append(backslashes, '\\');
        quoted += '"';
    }
    return quoted;
}

std::string maskAddressPasswords(std::string_view text) {
    std::string masked;
    bool addressFollows = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            masked += ' ';
            ++pos;
            continue;
        }
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        bool isAddress = addressFollows || word.find("://") != std::string_view::npos;
        masked += isAddress ? maskWordPassword(word) : std::string(word);
        addressFollows = word == "-master" || word == "-backup" || word == "-proxy";
        pos = end;
    }
    return masked;
}

void StartOptions::buildViewerCommandLine() {
    viewerCommandLine.clear();
    LinePair line;
    line.add(quoteArgument(viewerPath, true));
    addStudyOptions(*this, line);
    addUserOptions(*this, line);
    addLocalOptions(*this, line);
    if (orvaneMode)
        addLoaderInformation(*this, line);
    addClosingArguments(*this, line);
    viewerCommandLine = std::move(line.real());
    viewerCommandLineForLog = std::move(line.logged());
}
