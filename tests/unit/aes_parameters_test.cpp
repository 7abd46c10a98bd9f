/*
 * Checks how an encrypted -aes value is opened and turned into start options. The lower layer
 * opens one text with one passphrase. Above it, decryptAesParameter takes both passphrases from
 * the running binary's block: the outer one opens the sealed inner one, and that opens the value.
 * The parser tests then feed whole argument texts through parseAesCommandLine and compare result,
 * log messages and options. The passphrase block is shared by the whole process, so a test that
 * needs it stamped holds a StampedPassphrases object for as long as it decrypts.
 */
#include "aes_vectors.h"
#include "log_capture.h"
#include "request/aes_crypto.h"
#include "request/aes_parameters.h"
#include "request/passphrase_block.h"
#include "request/start_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

namespace v = aes_vectors;

// Stamps the running test binary's passphrase block for one test, as
// stamp-config stamps a starter's file; unstamped again afterwards.
class StampedPassphrases {
  public:
    // Starts from filler of the text area's length, lets writePassphraseBlock put both texts in,
    // then copies the result over the live block. Bytes of the live block beyond
    // passphraseTextArea are not touched.
    StampedPassphrases(std::string_view outer, std::string_view sealed) {
        std::string block(passphraseTextArea, 'X');
        writePassphraseBlock(block.data(), outer, sealed);
        write(block);
    }
    // Puts filler back over the whole text area, not just over the texts, so the next test finds
    // an unstamped block whatever the lengths were.
    ~StampedPassphrases() { write(std::string(passphraseTextArea, 'X')); }
    // A copy would reset the block when the first of the two is destroyed, while the other still
    // counts on it being stamped.
    StampedPassphrases(const StampedPassphrases&) = delete;
    StampedPassphrases& operator=(const StampedPassphrases&) = delete;

  private:
    static void write(const std::string& area) {
        // The length comes from the argument, so callers must pass exactly passphraseTextArea
        // characters; a shorter text would leave old bytes behind.
        for (std::size_t i = 0; i < area.size(); ++i)
            starterPassphraseBlock[i] = area[i];
    }
};

// Adds the quotes without escaping anything, which is enough for base64, since its alphabet has no
// quote.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The vector with its "Salted__" header spoilt: "U2Fs" decodes to "Sal".
std::string withoutHeader(const std::string& text) {
    // "U" stands for the bits 010100 and "V" for 010101, so the first byte turns from 0x53 to 0x57
    // and the text decodes to "Walted__". Length and alphabet stay valid, so the header alone is
    // wrong.
    return "V" + text.substr(1);
}

// A plain of nullopt means that decryption must fail, while an empty string means that it succeeds
// with an empty text.
struct DecryptCase {
    const char* name;
    std::string text;
    std::string passphrase;
    std::optional<std::string> plain;
    std::string report; // the start of what goes to standard output
};

TEST(AesDecryption, OneDecryptionAndItsReports) {
    const std::string json = v::json;
    // The cuts are chosen by decoded length. 40 base64 characters give 30 bytes, below the minimum
    // of 32. 64 characters plus "AAAA" give 48 + 3 = 51 bytes; without the 16 bytes of header and
    // salt that leaves 35, which is no multiple of the 16-byte cipher block.
    const DecryptCase cases[] = {
        {"json", json, v::innerPassphrase, v::jsonPlain, ""},
        {"quoted", quoted(json), v::innerPassphrase, v::jsonPlain, ""},
        {"leading quote only", "\"" + json, v::innerPassphrase, v::jsonPlain, ""},
        {"sealed inner passphrase", v::sealedInnerPassphrase, v::outerPassphrase,
         v::innerPassphrase, ""},
        {"empty plain text", v::empty, v::innerPassphrase, "", ""},
        {"not base64", "not*base64!", v::innerPassphrase, std::nullopt,
         "**** Error 0x1 returned by CryptStringToBinaryA: get size\n"},
        {"fewer than 32 bytes", json.substr(0, 40), v::innerPassphrase, std::nullopt,
         "**** Error 0x1 returned by CryptStringToBinaryA\n"},
        {"no Salted__ header", withoutHeader(json), v::innerPassphrase, std::nullopt,
         "**** Error 0x1 returned by CryptStringToBinaryA\n"},
        {"empty", "", v::innerPassphrase, std::nullopt,
         "**** Error 0x1 returned by CryptStringToBinaryA\n"},
        {"wrong passphrase", v::jsonWrongPassphrase, v::innerPassphrase, std::nullopt,
         "**** Error 0x"},
        {"cut inside a block", json.substr(0, 64) + "AAAA", v::innerPassphrase, std::nullopt,
         "**** Error 0x"},
    };
    for (const DecryptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reports go to standard output. The capture ends before the first check, so that a
        // failed check can still print its own message.
        testing::internal::CaptureStdout();
        std::optional<std::string> plain = decryptWithPassphrase(c.text, c.passphrase);
        std::string report = testing::internal::GetCapturedStdout();
        EXPECT_EQ(plain, c.plain);
        // Compared as a prefix, because some cases leave the error code after "0x" open.
        EXPECT_EQ(report.substr(0, c.report.size()), c.report);
        // An empty prefix matches any output, so a successful case needs its own check that
        // nothing was printed.
        if (c.plain) {
            EXPECT_EQ(report, "");
        }
    }
}

// The header and length of this block are valid, so the failure has to come from the cipher step.
// A wrong key can by chance leave valid padding, so this needs a fixed block that is known to
// fail, not one encrypted afresh on each run.
TEST(AesDecryption, WrongPassphraseFailsInTheDecryption) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(decryptWithPassphrase(v::jsonWrongPassphrase, v::innerPassphrase), std::nullopt);
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find(" returned by BCryptDecrypt\n"), std::string::npos) << report;
}

// Runs unstamped, stamped, stamped with an inner passphrase that the outer one cannot open, and
// unstamped again. The third step fails in the first stage, before the value itself is opened.
TEST(AesDecryption, BothStagesWithTheStampedPassphrases) {
    EXPECT_EQ(decryptAesParameter(v::json), std::nullopt) << "unstamped";
    {
        StampedPassphrases stamped(v::outerPassphrase, v::sealedInnerPassphrase);
        EXPECT_EQ(decryptAesParameter(v::json), v::jsonPlain);
        EXPECT_EQ(decryptAesParameter(quoted(v::commandLine)), v::commandLinePlain);
    }
    {
        testing::internal::CaptureStdout();
        StampedPassphrases stamped(v::outerPassphrase, v::sealedWithOtherPassphrase);
        EXPECT_EQ(decryptAesParameter(v::json), std::nullopt);
        testing::internal::GetCapturedStdout();
    }
    // Shows that the destructor took the passphrases out again.
    EXPECT_EQ(decryptAesParameter(v::json), std::nullopt) << "unstamped again";
}

using Check = std::function<void(const StartOptions&)>;

// In messages each logged text is followed by "|", so an empty string means that nothing was
// logged. check may be null when the result and the log say enough.
struct ParseCase {
    const char* name;
    std::string arguments;
    int result;
    std::string messages;
    Check check;
};

TEST(AesParameters, ParsingTheArgumentText) {
    const std::string json = v::json;
    // The results seen here are 0 for accepted text, 1 for a bare word, 3 for a refused option or
    // value, and -1, without a message, for a JSON member of the wrong type. Every way in which
    // decryption fails gives the same "Missing aes parameter!".
    const ParseCase cases[] = {
        {"empty", "", 0, "",
         [](const StartOptions& o) {
             // Empty text still sets rawArguments, to an empty string; a null pointer leaves it
             // unset, as AbsentTextChangesNothing checks.
             EXPECT_EQ(o.optionCount, 0);
             EXPECT_EQ(o.rawArguments, "");
             EXPECT_FALSE(o.aesPlainText);
         }},
        {"blanks", "   ", 0, "", [](const StartOptions& o) { EXPECT_EQ(o.optionCount, 0); }},
        {"pass-through", "  -- x y", 0, "",
         [](const StartOptions& o) {
             EXPECT_EQ(o.passThroughArgs, "x y");
             EXPECT_EQ(o.optionCount, 0);
             EXPECT_FALSE(o.aesPlainText);
         }},
        {"plain option", "-patid 1", 3, "Unknown parameter -patid 1|",
         [](const StartOptions& o) { EXPECT_EQ(o.patientId, ""); }},
        {"bare word", " x -aes " + json, 1, "Unknown parameter x -aes " + json + "|", nullptr},
        {"-aes without value", "-aes", 3, "Unknown parameter -aes|", nullptr},
        {"-aes then blanks", "-aes   ", 3, "Missing aes parameter!|", nullptr},
        {"not base64", "-aes not*base64!", 3, "Missing aes parameter!|", nullptr},
        {"no header", "-aes " + withoutHeader(json), 3, "Missing aes parameter!|", nullptr},
        {"fewer than 32 bytes", "-aes " + json.substr(0, 40), 3, "Missing aes parameter!|",
         nullptr},
        {"wrong passphrase", "-aes " + std::string(v::jsonWrongPassphrase), 3,
         "Missing aes parameter!|", nullptr},
        {"json", "-aes " + json, 0, "",
         [&](const StartOptions& o) {
             // With JSON the raw arguments keep the encrypted text and the plain text is held
             // apart. The option count is 1, for -aes itself, although two members were read.
             EXPECT_EQ(o.patientId, "123456-7890");
             EXPECT_EQ(o.accessionNumber, "A1");
             EXPECT_EQ(o.optionCount, 1);
             EXPECT_EQ(o.rawArguments, "-aes " + json);
             EXPECT_EQ(o.aesPlainText, v::jsonPlain);
         }},
        {"quoted json", " -aes " + quoted(json), 0, "",
         [](const StartOptions& o) { EXPECT_EQ(o.patientId, "123456-7890"); }},
        {"options after the value are ignored", "-aes " + json + " -patid 9 -terminate", 0, "",
         [](const StartOptions& o) {
             EXPECT_EQ(o.patientId, "123456-7890");
             EXPECT_FALSE(o.terminate);
         }},
        {"every key, any case, UTF-8 kept", "-aes " + std::string(v::jsonAllKeys), 0, "",
         [](const StartOptions& o) {
             // The names match in any case, the unknown member "Other" is skipped together with
             // its nested value, and of repeated names the last one wins.
             EXPECT_EQ(o.studyUids, "1.2.3 4.5");
             EXPECT_EQ(o.remoteSystemUser, "dr x");
             EXPECT_EQ(o.patientId, "M\xc3\xbcller"); // the last of three
             EXPECT_EQ(o.accessionNumber, "A 2");
             EXPECT_FALSE(o.terminate);
         }},
        {"Terminate key", "-aes " + std::string(v::jsonTerminate), 0, "",
         [](const StartOptions& o) {
             // The member's value is false, yet terminate is set: the presence of the key decides.
             EXPECT_EQ(o.patientId, "1");
             EXPECT_TRUE(o.terminate);
             EXPECT_EQ(o.optionCount, 1);
         }},
        {"Terminate of any type", "-aes " + std::string(v::jsonTerminateOfAnyType), 0, "",
         [](const StartOptions& o) { EXPECT_TRUE(o.terminate); }},
        {"json after blanks", "-aes " + std::string(v::jsonLeadingBlanks), 0, "",
         [](const StartOptions& o) { EXPECT_EQ(o.patientId, "7"); }},
        {"json number", "-aes " + std::string(v::jsonNumber), -1, "",
         [](const StartOptions& o) { EXPECT_EQ(o.patientId, ""); }},
        {"members before the wrong type stay", "-aes " + std::string(v::jsonStopsAtWrongType), -1,
         "",
         [](const StartOptions& o) {
             // Reading stops at the numeric AccessionNumber. The PatientID before it is kept, and
             // the User after it is never reached.
             EXPECT_EQ(o.patientId, "1");
             EXPECT_EQ(o.remoteSystemUser, "");
         }},
        {"array", "-aes " + std::string(v::array), 3, "Invalid parameter |", nullptr},
        {"hello", "-aes " + std::string(v::hello) + " -x", 3, "Invalid parameter  -x|", nullptr},
        {"empty plain text", "-aes " + std::string(v::empty), 3, "Invalid parameter |", nullptr},
        {"command line with a leading blank", "-aes " + std::string(v::commandLine), 0, "",
         [](const StartOptions& o) {
             // A decrypted command line replaces the raw arguments, without its leading blank. Its
             // two options count on top of -aes, which makes 3.
             EXPECT_EQ(o.patientId, "1");
             EXPECT_EQ(o.accessionNumber, "2");
             EXPECT_EQ(o.optionCount, 3);
             EXPECT_EQ(o.rawArguments, "-patid 1 -acc 2");
         }},
        {"command line with key and pass-through", "-aes " + std::string(v::commandLineWithKey), 0,
         "",
         [](const StartOptions& o) {
             EXPECT_EQ(o.key, "geheim");
             EXPECT_EQ(o.passThroughArgs, "-x y");
         }},
        {"command line terminate counts two options",
         "-aes " + std::string(v::commandLineTerminate), 0, "",
         [](const StartOptions& o) {
             // Unlike the JSON key, -terminate counts as an option of its own beside -aes.
             EXPECT_TRUE(o.terminate);
             EXPECT_EQ(o.optionCount, 2);
         }},
        {"command line error", "-aes " + std::string(v::commandLineError), 3,
         "Unknown parameter -PATID 2|", [](const StartOptions& o) { EXPECT_EQ(o.patientId, "1"); }},
    };
    testing::internal::CaptureStdout(); // the decryption reports
    StampedPassphrases stamped(v::outerPassphrase, v::sealedInnerPassphrase);
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and options are new for each case, so that no message or value carries over from the
        // one before.
        LogCapture log;
        StartOptions options;
        EXPECT_EQ(options.parseAesCommandLine(c.arguments.c_str()), c.result);
        EXPECT_EQ(log.messages(), c.messages);
        // Calling an empty std::function would throw std::bad_function_call.
        if (c.check)
            c.check(options);
    }
    testing::internal::GetCapturedStdout();
}

TEST(AesParameters, AbsentTextChangesNothing) {
    StartOptions options;
    EXPECT_EQ(options.parseAesCommandLine(nullptr), 0);
    EXPECT_FALSE(options.rawArguments);
}

// The blocks are well formed, so the refusal comes from the filler in the passphrase block. No
// StampedPassphrases may be alive here.
TEST(AesParameters, UnstampedPassphrasesRefuseEveryBlock) {
    for (const char* block : {v::json, v::commandLine, v::sealedInnerPassphrase}) {
        LogCapture log;
        StartOptions options;
        std::string arguments = std::string("-aes ") + block;
        EXPECT_EQ(options.parseAesCommandLine(arguments.c_str()), 3);
        EXPECT_EQ(log.messages(), "Missing aes parameter!|");
        EXPECT_EQ(options.patientId, "");
    }
}

// Writes long texts first and short ones over them, so that leftovers of the long ones would show
// when the block is read back.
TEST(PassphraseBlock, ReadsWhatWasWritten) {
    std::string block(passphraseBlockSize, 'X');
    std::string outer, sealed;
    EXPECT_EQ(readPassphraseBlock(block.data(), outer, sealed), PassphraseBlockState::unstamped);
    writePassphraseBlock(block.data(), std::string(63, 'o'), std::string(127, 's'));
    EXPECT_EQ(readPassphraseBlock(block.data(), outer, sealed), PassphraseBlockState::stamped);
    EXPECT_EQ(outer, std::string(63, 'o'));
    EXPECT_EQ(sealed, std::string(127, 's'));
    writePassphraseBlock(block.data(), "o", "s");
    EXPECT_EQ(readPassphraseBlock(block.data(), outer, sealed), PassphraseBlockState::stamped);
    EXPECT_EQ(outer + sealed, "os");
    block[10] = 'y'; // not filler after the outer passphrase's NUL
    EXPECT_EQ(readPassphraseBlock(block.data(), outer, sealed), PassphraseBlockState::invalid);
}

} // namespace
