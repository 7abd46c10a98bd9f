// The encrypted parameter block of "-aes_only" sites: "-aes " and a base64
// text that decrypts to a command line or to a JSON object with known keys.
#include "request/aes_parameters.h"

#include "request/aes_crypto.h"
#include "request/option_readers.h"
#include "request/passphrase_block.h"
#include "request/start_options.h"
#include "support/log.h"

#include <json.h>

#include <array>
#include <cstring>
#include <memory>

#define STARTER_X16 "XXXXXXXXXXXXXXXX"
#define STARTER_X64 STARTER_X16 STARTER_X16 STARTER_X16 STARTER_X16

// Writable initialised data, so that stamp-config finds it in the file and
// writes the site's passphrases in place; "X" everywhere until it does.
extern "C" {
// Three times 64 "X" and the 16 characters of the end mark make 208 characters, followed by the
// closing NUL. `volatile` makes the program read the bytes from memory at run time instead of
// assuming the "X" seen here.
volatile char starterPassphraseBlock[passphraseBlockSize + 1] =
    STARTER_X64 STARTER_X64 STARTER_X64 "ENDOFPASSPHRASES";
}
static_assert(sizeof starterPassphraseBlock == passphraseBlockSize + 1);

namespace {

// Only the space counts as a blank, not a tab or a line feed. `pos` stops at `len` at the latest,
// so callers compare the two before they read a character.
void skipBlanks(const char* text, std::size_t& pos, std::size_t len) {
    while (pos < len && text[pos] == ' ')
        ++pos;
}

// Changes A to Z only and does not depend on the locale; other bytes, such as those of UTF-8
// letters, stay as they are.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(const char* name, unsigned int length, std::string_view key) {
    // Equal lengths come first, since the loop indexes both texts by the size of `key`. A name
    // with a NUL inside is compared in full, so "User", NUL, "x" (6 characters) is not "User".
    if (length != key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (asciiLower(name[i]) != asciiLower(key[i]))
            return false;
    }
    return true;
}

// Lets a unique_ptr free the whole parsed tree on every way out.
struct JsonValueFree {
    void operator()(json_value* value) const { json_value_free(value); }
};

} // namespace

std::optional<std::string> decryptAesParameter(std::string_view text) {
    // Read through the volatile view, so that the stamped bytes are never folded
    // into constants; a local copy, wiped once the fields are taken out.
    std::array<char, passphraseBlockSize> block;
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = starterPassphraseBlock[i];
    std::string outer, sealed;
    // Placed before the strings are filled. A guard wipes what its string holds at the end of the
    // function, so the early returns below are covered as well.
    const WipeOnExit wipeOuter(outer), wipeSealed(sealed);
    PassphraseBlockState state = readPassphraseBlock(block.data(), outer, sealed);
    wipeSecret(block.data(), block.size());
    // Leaves before any decryption, so no report of a failed step is printed by
    // decryptWithPassphrase in this case.
    if (state != PassphraseBlockState::stamped)
        return std::nullopt;

    // `sealed` is itself a salted text and `outer` its passphrase; what comes out is the
    // passphrase for `text`.
    std::optional<std::string> inner = decryptWithPassphrase(sealed, outer);
    if (!inner)
        return std::nullopt;
    const WipeOnExit wipeInner(*inner);
    return decryptWithPassphrase(text, *inner);
}

// Takes the members in their order: a key given twice keeps its last value, and a name that is not
// known is passed over. A text key whose value is not a string ends the run with -1, while the
// fields set before it keep their new values.
int StartOptions::applyJsonParameters(const json_value& object) {
    struct TextKey {
        std::string_view name;
        // A pointer to member, so that one loop can fill whichever field belongs to the name.
        std::string StartOptions::*field;
    };
    const TextKey textKeys[] = {
        {"PatientID", &StartOptions::patientId},
        {"AccessionNumber", &StartOptions::accessionNumber},
        {"StudyInstanceUID", &StartOptions::studyUids},
        {"User", &StartOptions::remoteSystemUser},
    };
    for (unsigned int i = 0; i < object.u.object.length; ++i) {
        const json_object_entry& member = object.u.object.values[i];
        if (equalsIgnoringCase(member.name, member.name_length, "Terminate")) {
            // The name alone counts, like a flag on the command line; the value is not looked at.
            terminate = true;
            continue;
        }
        for (const TextKey& key : textKeys) {
            if (!equalsIgnoringCase(member.name, member.name_length, key.name))
                continue;
            if (member.value->type != json_string)
                return -1;
            this->*key.field = member.value->u.string.ptr; // up to its first NUL
            break;
        }
    }
    return 0;
}

// Takes an empty line, "--" with pass-through text, or "-aes " with one value. Returns 0 when
// done, 1 for text that does not start with a dash and 3 for a wrong option or a value that cannot
// be used; otherwise the result comes from the parser of the plain text.
int StartOptions::parseAesCommandLine(const char* argumentText) {
    if (argumentText == nullptr)
        return 0;
    const char* text = argumentText;
    std::size_t len = std::strlen(text);
    rawArguments = std::string_view(text, len);
    std::size_t pos = 0;
    skipBlanks(text, pos, len);
    if (pos == len)
        return 0;
    if (text[pos] != '-') {
        showMessage("Unknown parameter %s", escapeForLog(text + pos).c_str());
        return 1;
    }
    // Tested before the option is matched, as "--" also starts with a dash and would end as an
    // unknown parameter.
    if (pos + 1 < len && text[pos + 1] == '-') {
        pos += 2;
        skipBlanks(text, pos, len);
        passThroughArgs.assign(text + pos, len - pos);
        return 0;
    }
    ++optionCount;
    // Kept so that the message quotes the option from its dash on, wherever the matching leaves
    // `pos`.
    std::size_t optionStart = pos;
    if (!matchOption("-aes ", text, pos, len)) {
        showMessage("Unknown parameter %s", escapeForLog(text + optionStart).c_str());
        return 3;
    }
    // Everything after the value is ignored.
    std::string value = readWord(text, pos, len);
    // Used only for the message about unusable plain text, which therefore quotes what follows the
    // value and never the decrypted text.
    const char* rest = text + pos;

    aesPlainText = decryptAesParameter(value);
    if (!aesPlainText) {
        showMessage("Missing aes parameter!");
        return 3;
    }
    const char* plain = aesPlainText->c_str();
    std::size_t plainLength = std::strlen(plain);
    std::size_t start = 0;
    skipBlanks(plain, start, plainLength);
    // A JSON object cannot start with a dash, so this character is enough to tell the two forms
    // apart. parseCommandLine sets `rawArguments` anew from the plain text and goes on counting:
    // "-aes " around "-acc 1 -terminate" adds 1 + 2 to `optionCount`.
    if (start < plainLength && plain[start] == '-')
        return parseCommandLine(plain + start);

    std::unique_ptr<json_value, JsonValueFree> parsed(json_parse(plain, plainLength));
    if (!parsed || parsed->type != json_object) {
        parsed.reset();
        showMessage("Invalid parameter %s", escapeForLog(rest).c_str());
        return 3;
    }
    return applyJsonParameters(*parsed);
}
