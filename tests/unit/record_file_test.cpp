/*
 * Checks the record kept about an installed build: a stamp on the first line, optional
 * "name=value" lines, and a fingerprint of the tag text as the last line. writeRecordFile and
 * addRecordLine make the file, readRecordFile returns its text, and the other functions read
 * single parts from that text without touching the file. Position decides what a line is: the
 * first and last lines never count as named lines, whatever they contain. Much of what follows
 * guards that rule, so that new lines leave the stamp and the fingerprint readable.
 */
#include "support/system.h"
#include "update/record_file.h"
#include "update/tagging.h"
#include "update/update_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Gives each test its own path in the temporary folder and deletes the file afterwards. No record
// is written during setup, and some tests rely on starting without one.
class RecordFile : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = temporaryNameBeside(temporaryFolder() + "record_file_test") + ".inf";
    }
    // Runs after a failed assertion too, so a test that stops early leaves no file behind.
    void TearDown() override { deleteFile(path_); }

    // Goes round writeRecordFile to store arbitrary bytes; binary mode keeps Windows from changing
    // line ends. A failed ASSERT here leaves only this helper, and the calling test goes on.
    void writeRaw(const std::string& content) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }

    std::string path_;
};

TEST_F(RecordFile, WrittenAsStampSeparatorFingerprintAndReadBack) {
    const std::string stamp = "Fri, 18 Dec 2026 19:00:00 GMT";
    const std::string fingerprint = scrambleTag("-norisport");
    // Without the optional fourth argument the record has just two lines, and no line end follows
    // the fingerprint.
    ASSERT_TRUE(writeRecordFile(path_, stamp, fingerprint));
    std::string record = readRecordFile(path_);
    EXPECT_EQ(record, stamp + "\r\n" + fingerprint);
    EXPECT_TRUE(recordMatchesFingerprint(record, fingerprint));
    EXPECT_EQ(storedHttpStamp(record, fingerprint), stamp);
    EXPECT_TRUE(httpStampIsCurrent(storedHttpStamp(record, fingerprint), stamp));

    // The separator is written even before an empty fingerprint, so the record ends in a line
    // break and its last line is empty.
    ASSERT_TRUE(writeRecordFile(path_, "1400000000", "")); // an empty tag text
    EXPECT_EQ(readRecordFile(path_), "1400000000\r\n");
    EXPECT_EQ(storedFileServerStamp(readRecordFile(path_)), "1400000000");
}

TEST_F(RecordFile, TheInstalledBuildsAgeStandsBetweenStampAndFingerprint) {
    const std::string stamp = "Fri, 18 Dec 2026 19:00:00 GMT";
    const std::string fingerprint = scrambleTag("-norisport");
    // The file version packs four 16-bit parts, the highest first: 0x0001000200030004 is written
    // as 1.2.3.4.
    ASSERT_TRUE(writeRecordFile(path_, stamp, fingerprint,
                                {.age = BuildAge{1797638459, 0x0001000200030004},
                                 .checks = "",
                                 .size = std::nullopt,
                                 .sha256 = ""}));
    std::string record = readRecordFile(path_);
    EXPECT_EQ(record, stamp + "\r\nsigned=1797638459\r\nversion=1.2.3.4\r\n" + fingerprint);
    // Read as before: the stamp, the fingerprint, the file server's first line.
    EXPECT_TRUE(recordMatchesFingerprint(record, fingerprint));
    EXPECT_EQ(storedHttpStamp(record, fingerprint), stamp);
    // The first line is an HTTP date here, which is no file server stamp, so the answer is "0" and
    // not the text.
    EXPECT_EQ(storedFileServerStamp(record), "0");
    ASSERT_TRUE(storedBuildAge(record).has_value());
    EXPECT_EQ(storedBuildAge(record)->signingTime, 1797638459);
    EXPECT_EQ(storedBuildAge(record)->fileVersion, 0x0001000200030004u);

    // A BuildAge without values still writes both lines, empty. That keeps "looked at, and had
    // none" apart from a record that says nothing about the age.
    ASSERT_TRUE(
        writeRecordFile(path_, "1400000000", "",
                        {.age = BuildAge{}, .checks = "", .size = std::nullopt, .sha256 = ""}));
    record = readRecordFile(path_);
    EXPECT_EQ(record, "1400000000\r\nsigned=\r\nversion=\r\n");
    EXPECT_EQ(storedFileServerStamp(record), "1400000000");
    EXPECT_EQ(storedHttpStamp(record, ""), "1400000000");
    // The optional itself is set because the "signed=" line exists; only its two members are
    // empty.
    ASSERT_TRUE(storedBuildAge(record).has_value()); // checked, and it had none
    EXPECT_EQ(storedBuildAge(record)->signingTime, std::nullopt);
    EXPECT_EQ(storedBuildAge(record)->fileVersion, std::nullopt);
}

// The "signed=" line decides whether there is an age at all: without it a "version=" line counts
// for nothing. With it, an unreadable value empties just its own member. A version needs four
// parts of at most 65535 each, so "1.2.3" and "1.2.3.65536" give none while the signing time 5
// survives.
TEST(StoredBuildAge, OnlyFromItsOwnLines) {
    const std::string fp = scrambleTag("-a");
    struct {
        std::string record;
        bool present;
        std::optional<std::int64_t> time;
        std::optional<std::uint64_t> version;
    } cases[] = {
        {"stamp\r\n" + fp, false, std::nullopt, std::nullopt}, // an older starter's
        {"stamp\r\n", false, std::nullopt, std::nullopt},
        {"", false, std::nullopt, std::nullopt},
        {"stamp\r\nsigned=5\r\n" + fp, true, 5, std::nullopt},
        {"stamp\r\nsigned=x5\r\nversion=1.2.3\r\n" + fp, true, std::nullopt, std::nullopt},
        {"stamp\r\nsigned=5\r\nversion=1.2.3.65536\r\n" + fp, true, 5, std::nullopt},
        {"stamp\r\nversion=1.2.3.4\r\n" + fp, false, std::nullopt, std::nullopt},
        // The stamp's own line is never read as one of them.
        {"signed=5\r\n" + fp, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<BuildAge> age = storedBuildAge(c.record);
        ASSERT_EQ(age.has_value(), c.present) << c.record;
        // Rows without an age have no members to compare.
        if (!age)
            continue;
        EXPECT_EQ(age->signingTime, c.time) << c.record;
        EXPECT_EQ(age->fileVersion, c.version) << c.record;
    }
}

TEST_F(RecordFile, ProvenAndCheckedLinesLeaveStampAndFingerprintAsTheyWere) {
    const std::string stamp = "Fri, 18 Dec 2026 19:00:00 GMT";
    const std::string fingerprint = scrambleTag("-norisport");
    // addRecordLine only extends an existing record; it does not create one.
    EXPECT_FALSE(addRecordLine(path_, "proven", "1")); // no record yet
    // A non-empty checks text becomes the "checked=" line after the version. The missing file
    // version still gets its empty line because an age was passed.
    ASSERT_TRUE(writeRecordFile(path_, stamp, fingerprint,
                                {.age = BuildAge{5, std::nullopt},
                                 .checks = "signers= nodowngrade",
                                 .size = std::nullopt,
                                 .sha256 = ""}));
    std::string record = readRecordFile(path_);
    EXPECT_EQ(record,
              stamp + "\r\nsigned=5\r\nversion=\r\nchecked=signers= nodowngrade\r\n" + fingerprint);
    EXPECT_EQ(recordedChecks(record), "signers= nodowngrade");
    EXPECT_FALSE(recordProven(record));

    ASSERT_TRUE(addRecordLine(path_, "proven", "1"));
    ASSERT_TRUE(addRecordLine(path_, "proven", "1")); // replaced, not repeated
    // A value with a line break would add a line of its own to the record, so it is refused and
    // the file stays as it was, as the next comparison shows.
    EXPECT_FALSE(addRecordLine(path_, "proven", "1\r\nforged=1"));
    record = readRecordFile(path_);
    // The added line goes directly before the fingerprint, which has to remain the last line.
    EXPECT_EQ(record, stamp + "\r\nsigned=5\r\nversion=\r\nchecked=signers= nodowngrade\r\n" +
                          "proven=1\r\n" + fingerprint);
    EXPECT_TRUE(recordProven(record));
    EXPECT_TRUE(recordMatchesFingerprint(record, fingerprint));
    EXPECT_EQ(storedHttpStamp(record, fingerprint), stamp);
    EXPECT_EQ(storedBuildAge(record)->signingTime, 5);

    // Without protections no line is written; an empty tag text keeps its empty last line.
    ASSERT_TRUE(writeRecordFile(path_, "1400000000", "", {}));
    // The last line is empty here, so the new one goes between the stamp's line break and that
    // empty line: the record still ends in a line break and still matches an empty fingerprint.
    ASSERT_TRUE(addRecordLine(path_, "proven", "1"));
    record = readRecordFile(path_);
    EXPECT_EQ(record, "1400000000\r\nproven=1\r\n");
    EXPECT_EQ(recordedChecks(record), std::nullopt);
    EXPECT_EQ(storedFileServerStamp(record), "1400000000");
    EXPECT_TRUE(recordMatchesFingerprint(record, ""));
}

// The value must be exactly "1", so "11" does not pass as a longer form of it. A record of only
// two lines has no room for named lines: its second line is the fingerprint, even when it reads
// "proven=1".
TEST(RecordProven, OnlyItsOwnLineBetweenStampAndFingerprint) {
    const std::string fp = scrambleTag("-a");
    struct {
        std::string record;
        bool proven;
    } cases[] = {
        {"stamp\r\nproven=1\r\n" + fp, true},
        {"stamp\r\n" + fp, false},
        {"stamp\r\nproven=0\r\n" + fp, false},
        {"stamp\r\nproven=11\r\n" + fp, false},
        {"proven=1\r\n" + fp, false}, // the stamp's line
        {"stamp\r\nproven=1", false}, // the fingerprint's place
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordProven(c.record), c.proven) << c.record;
}

TEST_F(RecordFile, MissingReadsEmptyAndOnlyTheFirst4096BytesAreRead) {
    // A missing file and an empty one read the same, so callers get an empty text and no separate
    // error.
    EXPECT_EQ(readRecordFile(path_), "");
    // 5000 bytes are written and 4096 come back: a longer file is cut, not refused.
    writeRaw(std::string(5000, 'a'));
    EXPECT_EQ(readRecordFile(path_).size(), 4096u);
}

// The record must end with the fingerprint and have at least two bytes more, the room for the
// separator. An empty fingerprint therefore matches "stamp" with its line break, but neither "s"
// nor an empty record. The last row puts a zero byte into the fingerprint: the comparison has to
// cover all its bytes and not stop there as with C strings.
TEST(CurrencyTest, FingerprintDecidesFirst) {
    const std::string fp = scrambleTag("-a");
    struct {
        std::string record;
        std::string fingerprint;
        bool matches;
    } cases[] = {
        {"stamp\r\n" + fp, fp, true},
        {"\r\n" + fp, fp, true},                      // room for the separator, empty stamp
        {"\r" + fp, fp, false},                       // fewer bytes than fingerprint plus 2
        {"stamp\r\n" + scrambleTag("-b"), fp, false}, // the tag text has changed
        {"stamp\r\n", fp, false},                     // written without a tag text
        {"stamp\r\n", "", true},
        {"s", "", false},
        {"", "", false}, // a missing record file
        {"stamp\r\n" + fp.substr(0, 2) + std::string(1, '\0') + fp.substr(3), fp, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordMatchesFingerprint(c.record, c.fingerprint), c.matches)
            << c.record << " / " << c.fingerprint;
}

// The stamp kept in the record comes first and the one the server sent second. They are compared
// as text and not as dates, so a trailing space is enough to make the build count as changed.
TEST(CurrencyTest, HttpStampMustBeTheSameBytes) {
    EXPECT_TRUE(httpStampIsCurrent("Tue, 01 Dec 2026 10:00:00 GMT",
                                   std::string("Tue, 01 Dec 2026 10:00:00 GMT")));
    EXPECT_FALSE(httpStampIsCurrent("Tue, 01 Dec 2026 10:00:00 GMT",
                                    std::string("Tue, 01 Dec 2026 10:00:01 GMT")));
    EXPECT_FALSE(httpStampIsCurrent("Tue, 01 Dec 2026 10:00:00 GMT",
                                    std::string("Tue, 01 Dec 2026 10:00:00 GMT ")));
    EXPECT_FALSE(httpStampIsCurrent("", std::nullopt)); // no Last-Modified: never current
    // An empty stamp that was sent equals an empty stored one, while one that was not sent equals
    // nothing.
    EXPECT_TRUE(httpStampIsCurrent("", std::string("")));
}

// The line may end in "\r\n" or in "\n" alone. A colon in it is what marks an HTTP date, as "a:b"
// shows, and gives "0". An empty record gives an empty stamp and not "0", and a first line of 600
// characters is cut to 511.
TEST(CurrencyTest, FileServerStampIsTheFirstLineOrZeroForAnHttpDate) {
    struct {
        std::string record;
        std::string stamp;
    } cases[] = {
        {"1400000000\r\nfp", "1400000000"},
        {"1400000000\nfp", "1400000000"},
        {"Tue, 01 Dec 2026 10:00:00 GMT\r\nfp", "0"},
        {"a:b\r\n", "0"},
        {"", ""},
        {std::string(600, '7'), std::string(511, '7')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storedFileServerStamp(c.record), c.stamp) << c.record;
}

} // namespace

// Stands after the end of the unnamed namespace but can still use the fixture, since names from it
// are visible in the rest of the same source file.
TEST_F(RecordFile, TheInstalledSizeAndHashStandBeforeTheFingerprint) {
    const std::string stamp = "Fri, 18 Dec 2026 19:00:00 GMT";
    const std::string fingerprint = scrambleTag("-norisport");
    const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    ASSERT_TRUE(writeRecordFile(path_, stamp, fingerprint,
                                {.age = BuildAge{1797638459, std::nullopt},
                                 .checks = "signers= nodowngrade",
                                 .size = 421346,
                                 .sha256 = hex}));
    std::string record = readRecordFile(path_);
    // The order is fixed: signing time, version, checks, size, hash, and the fingerprint last.
    EXPECT_EQ(record, stamp +
                          "\r\nsigned=1797638459\r\nversion=\r\nchecked=signers= "
                          "nodowngrade\r\nsize=421346\r\nsha256=" +
                          hex + "\r\n" + fingerprint);
    EXPECT_TRUE(recordMatchesFingerprint(record, fingerprint));
    EXPECT_EQ(storedHttpStamp(record, fingerprint), stamp);
    EXPECT_EQ(storedBuildAge(record)->signingTime, 1797638459);
    EXPECT_EQ(recordedSize(record), 421346u);
    EXPECT_EQ(recordedSha256(record), hex);

    // Without "-nodowngrade" only the two lines; with an empty tag text the
    // fingerprint's line is empty.
    ASSERT_TRUE(writeRecordFile(path_, "1400000000", "",
                                {.age = std::nullopt, .checks = "", .size = 7, .sha256 = ""}));
    record = readRecordFile(path_);
    // Each part is optional by itself. No age leaves out both of its lines, and the empty checks
    // and hash leave out theirs, so only the size stands between the stamp and the empty last
    // line.
    EXPECT_EQ(record, "1400000000\r\nsize=7\r\n");
    EXPECT_EQ(storedFileServerStamp(record), "1400000000");
    // No age was passed, so none is read back; an empty BuildAge would have given a set optional.
    EXPECT_EQ(storedBuildAge(record), std::nullopt);
    EXPECT_EQ(recordedSize(record), 7u);
    EXPECT_EQ(recordedSha256(record), std::nullopt);
}

// A size consists of digits only: a sign, a trailing blank or an empty value makes it absent, not
// 0. A hash has exactly 64 hexadecimal digits in lower case, so 63 digits or capital letters are
// not accepted. Absent and malformed lines look the same to the caller.
TEST(RecordedSizeAndHash, OnlyFromWellFormedLinesBetweenStampAndFingerprint) {
    const std::string fp = scrambleTag("-a");
    // "a" is itself a hexadecimal digit, so 64 of them form a valid hash; the malformed rows
    // change only the length or the case.
    const std::string hex(64, 'a');
    struct {
        std::string record;
        std::optional<std::uint64_t> size;
        std::optional<std::string> sha256;
    } cases[] = {
        {"stamp\r\n" + fp, std::nullopt, std::nullopt}, // an older starter's record
        {"stamp\r\nsize=12\r\nsha256=" + hex + "\r\n" + fp, 12, hex},
        // The stamp's line and the fingerprint are never read as such lines.
        {"size=12\r\n" + fp, std::nullopt, std::nullopt},
        {"stamp\r\nsize=12", std::nullopt, std::nullopt},
        // Malformed values count as absent.
        {"stamp\r\nsize=\r\n" + fp, std::nullopt, std::nullopt},
        {"stamp\r\nsize=-1\r\n" + fp, std::nullopt, std::nullopt},
        {"stamp\r\nsize=12 \r\n" + fp, std::nullopt, std::nullopt},
        {"stamp\r\nsha256=" + std::string(63, 'a') + "\r\n" + fp, std::nullopt, std::nullopt},
        {"stamp\r\nsha256=" + std::string(64, 'A') + "\r\n" + fp, std::nullopt, std::nullopt},
        // Lines this starter does not know are passed over.
        {"stamp\r\nproven=1\r\nsize=3\r\n" + fp, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recordedSize(c.record), c.size) << c.record;
        EXPECT_EQ(recordedSha256(c.record), c.sha256) << c.record;
    }
}
