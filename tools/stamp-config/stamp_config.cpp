// stamp-config: writes a site configuration or the site's two passphrases
// into a starter executable, or shows what it holds (never the passphrases).
// A configuration is checked with the starter's own parser first. Stamping
// comes before signing.
#include "executable_file.h"

#include "request/aes_crypto.h"
#include "request/bridge_origins.h"
#include "request/passphrase_block.h"
#include "request/site_configuration.h"
#include "request/site_configuration_check.h"
#include "request/start_options.h"
#include "support/build_commit.h"
#include "support/files.h"
#include "support/version.h"
#include "transport/site_text_check.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Works on a copy of the executable in memory: main picks a mode from the argument count and the
// option word, reads the file, finds the block concerned, and either prints from it or changes its
// bytes. The disk is touched only by replaceFile at the end, so a refusal by an earlier check
// leaves the file as it was. Both stamping paths need exactly one block of their kind and refuse a
// signed file just before they change the bytes. --check and --version finish before a file is
// read.
const char* usage = "usage: stamp-config FILE --config TEXT\n"
                    "       stamp-config FILE --passphrases-file F   (F: OUTER, then SEALED, "
                    "one a line; - for standard input)\n"
                    "       stamp-config FILE --passphrases OUTER SEALED\n"
                    "       stamp-config FILE --show\n"
                    "       stamp-config --check TEXT\n"
                    "       stamp-config --version\n";

// Exit codes: 1 for a file that cannot be stamped, 2 for a usage error, 3 for
// a configuration text that the starter would refuse.
constexpr int configurationRefused = 3;

// Returns 1 so that a caller can report and leave in one statement, "return fail(...)". A caller
// that needs another exit code ignores the result, as the refused configuration text in main does.
int fail(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "stamp-config: %s: %s\n", path.c_str(), problem.c_str());
    return 1;
}

// Needs no executable: the text alone decides. A refusal gives exit code 3, while warnings go to
// standard error and still end in 0, so a script can rely on the exit code.
int checkOnly(const std::string& text) {
    if (auto refusal = siteTextProblem(text)) {
        std::fprintf(stderr, "stamp-config: %s\n", describeRefusal(*refusal).c_str());
        return configurationRefused;
    }
    for (const std::string& warning : siteTextWarnings(text))
        std::fprintf(stderr, "stamp-config: warning: %s\n", warning.c_str());
    std::printf("the starter accepts this configuration\n");
    return 0;
}

// Writes OUTER and SEALED into the passphrase block, once SEALED has been
// found to decrypt with OUTER to a usable inner passphrase.
int stampPassphraseBlock(const std::string& path, Bytes& file, std::string outer,
                         std::string sealed) {
    // Declared before the first check, so that every return below, early or late, passes through
    // their destructors. The parameters are taken by value, which makes these strings this
    // function's own.
    const WipeOnExit wipeOuter(outer), wipeSealed(sealed);
    BlockSearch blocks = findPassphraseBlocks(file);
    // The offset is used only when there is exactly one match: with none there is nowhere to
    // write, and with several the right one cannot be told.
    if (blocks.count == 0)
        return fail(path, "no passphrase block found");
    if (blocks.count > 1)
        return fail(path, "more than one passphrase block found");
    // The size limits are inclusive: a text of exactly outerPassphraseRoom characters still
    // passes. They are checked before the decryption and before anything is copied into the block.
    if (outer.empty() || outer.size() > outerPassphraseRoom)
        return fail(path, "the outer passphrase must have 1 to " +
                              std::to_string(outerPassphraseRoom) + " characters");
    if (sealed.empty() || sealed.size() > sealedPassphraseRoom)
        return fail(path, "the sealed inner passphrase must have 1 to " +
                              std::to_string(sealedPassphraseRoom) + " characters");
    // A trial run with the values about to be stamped: a mistyped or swapped pair is caught here,
    // while the file is still unchanged. The result is only tested for presence and emptiness,
    // then dropped.
    std::optional<std::string> inner = decryptWithPassphrase(sealed, outer);
    if (!inner)
        return fail(path, "the sealed inner passphrase does not decrypt with the outer "
                          "passphrase; nothing was written");
    const WipeOnExit wipeInner(*inner);
    if (inner->empty())
        return fail(path, "the sealed inner passphrase decrypts to an empty text; nothing "
                          "was written");
    if (isSigned(file))
        return fail(path, "the file is already signed; stamp it before signing");

    stampPassphrases(file, blocks.offset, outer, sealed);
    std::string error;
    bool written = replaceFile(path, file, error);
    // The block in memory now holds both passphrases, so it is cleared once replaceFile has
    // finished with the bytes. This comes before the test of the result, so that a failed write
    // clears it too.
    wipeSecret(file.data() + blocks.offset, passphraseTextArea);
    if (!written)
        return fail(path, error);
    return 0;
}

// The two passphrases from `source` (a file only its owner may read, or "-"
// for standard input): the outer one on the first line, the sealed one on the
// second. Off the command line, where every local user sees them in ps.
bool readPassphrases(const std::string& source, std::string& outer, std::string& sealed,
                     std::string& error) {
    std::string content;
    const WipeOnExit wipeContent(content);
    // Standard input has no mode bits to check, so only a named file goes through readPrivateFile
    // and its conditions.
    if (source == "-") {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            content.append(buffer, got);
        wipeSecret(buffer, sizeof buffer);
    } else if (!readPrivateFile(source, content, error)) {
        return false;
    }
    // Pointers let one loop fill both results in file order. For "abc\r\nxyz" the first pass finds
    // the newline at 4, takes "abc\r", drops the '\r' and sets at to 5; the second finds no
    // newline, takes "xyz" and sets at to 8, the size.
    std::string* lines[] = {&outer, &sealed};
    std::size_t at = 0;
    for (std::string* line : lines) {
        std::size_t end = content.find('\n', at);
        if (end == std::string::npos)
            end = content.size();
        line->assign(content, at, end - at);
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        // Stops at the size when no newline is left, because assign throws for a start beyond the
        // end. A file with one line therefore gives an empty second line, which is refused below.
        at = end < content.size() ? end + 1 : end;
    }
    // Blank lines after the second are accepted, but further text is an error, so a file with an
    // extra or misplaced line is not half used.
    if (outer.empty() || sealed.empty() ||
        content.find_first_not_of("\r\n", at) != std::string::npos) {
        error = "the passphrases file must hold two lines: the outer passphrase, then the "
                "sealed one";
        return false;
    }
    return true;
}

// The site protections the starter reads from the block at `offset`, one line
// each that is on: false when the block is refused (the reason is on standard
// error already).
bool showSiteProtections(const Bytes& file, std::size_t offset) {
    // Runs the starter's own parser over the whole block, so the lines below show what the starter
    // would take from it rather than a second reading of the text. A result of 1 means refusal.
    StartOptions site;
    const char* block = reinterpret_cast<const char*>(file.data() + offset);
    if (site.parseSiteConfiguration(block, siteBlockSize) == 1) {
        std::printf("(the site block is refused)\n");
        return false;
    }
    const DownloadProtections& protections = site.downloadProtections;
    if (!protections.signers.empty())
        std::printf("protection: -signer %s\n", joinFingerprints(protections.signers).c_str());
    if (protections.noDowngrade)
        std::printf("protection: -nodowngrade\n");
    if (protections.resume)
        std::printf("protection: -resume\n");
    if (site.bridgeLocal)
        std::printf("protection: -bridgelocal\n");
    if (!site.bridgeOrigins.empty())
        std::printf("protection: -bridgeorigin %s\n", joinOrigins(site.bridgeOrigins).c_str());
    if (site.systemLog)
        std::printf("logging: -syslog\n");
    if (protections.delta)
        std::printf("update: -delta\n");
    if (protections.rollback)
        std::printf("update: -rollback\n");
    // Zero hours stands for no phasing, so nothing is printed for it.
    if (protections.phasedHours != 0)
        std::printf("update: -phased %u\n", static_cast<unsigned>(protections.phasedHours));
    if (site.backgroundUpdate)
        std::printf("update: -background\n");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // As the starter's own --version: the commit left out when the build did not know it.
        std::string commit = STARTER_BUILD_COMMIT;
        // The joined commit text is a temporary that lives until the end of this full expression,
        // so its c_str() is still valid while printf runs.
        std::printf("stamp-config %s%s\n", STARTER_VERSION,
                    commit.empty() ? "" : (" (commit " + commit + ")").c_str());
        return 0;
    }
    // Tested before the modes that take a file, so "stamp-config --check --show" checks the text
    // "--show" and does not look for a file called "--check".
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0)
        return checkOnly(argv[2]);
    // Each mode needs its exact argument count. A configuration with spaces must be quoted: "FILE
    // --config a b" gives argc 5, matches no mode and ends in the usage text with exit code 2.
    bool show = argc == 3 && std::strcmp(argv[2], "--show") == 0;
    bool config = argc == 4 && std::strcmp(argv[2], "--config") == 0;
    bool passphrases = argc == 5 && std::strcmp(argv[2], "--passphrases") == 0;
    bool passphrasesFile = argc == 4 && std::strcmp(argv[2], "--passphrases-file") == 0;
    if (!show && !config && !passphrases && !passphrasesFile) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string path = argv[1];
    Bytes file;
    if (!readWholeFile(path, file))
        return fail(path, "cannot read the file");
    if (passphrases)
        return stampPassphraseBlock(path, file, argv[3], argv[4]);
    if (passphrasesFile) {
        std::string outer, sealed, error;
        if (!readPassphrases(argv[3], outer, sealed, error)) {
            // On this path the strings never reach stampPassphraseBlock, which wipes them
            // otherwise, and one of them may already hold a passphrase.
            const WipeOnExit wipeOuter(outer), wipeSealed(sealed);
            return fail(path, error);
        }
        return stampPassphraseBlock(path, file, std::move(outer), std::move(sealed));
    }

    BlockSearch blocks = findSiteConfigurationBlocks(file);
    if (blocks.count == 0)
        return fail(path, "no site configuration block found");
    if (blocks.count > 1)
        return fail(path, "more than one site configuration block found");

    if (show) {
        // An empty optional means not stamped, which is a normal answer with exit code 0. Only a
        // stamped block that the parser refuses makes --show return 1.
        auto text = stampedText(file, blocks.offset);
        if (text)
            std::printf("%s\n", text->c_str());
        else
            std::printf("(not stamped)\n");
        BlockSearch passphraseBlocks = findPassphraseBlocks(file);
        // The count is tested first because the offset is meaningful only for a single block. A
        // missing passphrase block is no error here; the line is just left out.
        if (passphraseBlocks.count == 1 && hasStampedPassphrases(file, passphraseBlocks.offset))
            std::printf("(passphrases stamped)\n");
        if (text && !showSiteProtections(file, blocks.offset))
            return 1;
        return 0;
    }

    std::string text = argv[3];
    // Length and first letter are limits of the block itself and give exit code 1. The parser's
    // refusal further down gives 3, so a script can tell the two apart.
    if (text.size() > siteTextRoom)
        return fail(path, "the configuration text has " + std::to_string(text.size()) +
                              " characters; the block holds at most " +
                              std::to_string(siteTextRoom));
    if (!text.empty() && text[0] == 'X')
        return fail(path, "a configuration text must not begin with \"X\" (it would read as "
                          "not stamped)");
    if (auto refusal = siteTextProblem(text)) {
        fail(path, describeRefusal(*refusal) + "; nothing was written");
        return configurationRefused;
    }
    if (isSigned(file))
        return fail(path, "the file is already signed; stamp it before signing");

    // Reached only after all checks have passed; it changes the copy in memory, and replaceFile
    // then puts the whole image in place.
    stampText(file, blocks.offset, text);
    std::string error;
    if (!replaceFile(path, file, error))
        return fail(path, error);
    return 0;
}
