#include "support/win32_support.h"

#include <gtest/gtest.h>

namespace {

// The expected ANSI forms are those of code page 1252, Wine's default.
class SystemPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        if (GetACP() != 1252)
            GTEST_SKIP() << "the ANSI code page is " << GetACP();
    }
};

TEST_F(SystemPaths, AnsiFormsAndWhatTheyWidenTo) {
    struct {
        const wchar_t* system;
        const char* ansi;
    } handedOut[] = {
        {L"C:\\Users\\R\u00f6ntgen \u00c4\\Temp\\", "C:\\Users\\R\xf6ntgen \xc4\\Temp\\"},
        // No best fit: "\u0141" must not become "L", which names another folder.
        {L"C:\\Users\\\u0141\u00f3d\u017a\\Temp\\", "C:\\Users\\?\xf3"
                                                    "d?\\Temp\\"},
        {L"D:\\\u65e5\u672c\\start.exe", "D:\\??\\start.exe"},
    };
    for (const auto& path : handedOut)
        EXPECT_EQ(pathFromSystem(path.system), path.ansi);

    struct {
        const char* path;
        const wchar_t* wide;
    } widened[] = {
        {"C:\\Users\\R\xf6ntgen \xc4\\Temp\\orvane32.exe",
         L"C:\\Users\\R\u00f6ntgen \u00c4\\Temp\\orvane32.exe"},
        {"C:\\Users\\?\xf3"
         "d?\\Temp\\orvane32.exe",
         L"C:\\Users\\\u0141\u00f3d\u017a\\Temp\\orvane32.exe"},
        // The run sequence takes the trailing backslash away.
        {"C:\\Users\\?\xf3"
         "d?\\Temp",
         L"C:\\Users\\\u0141\u00f3d\u017a\\Temp"},
        {"C:\\Users\\?\xf3"
         "d?\\start.exe.log",
         L"C:\\Users\\\u0141\u00f3d\u017a\\start.exe.log"},
        {"D:\\??\\start.exe", L"D:\\\u65e5\u672c\\start.exe"},
        // Only whole components at the start: these name nothing the system gave.
        {"C:\\Users\\?\xf3"
         "d?x\\a",
         L"C:\\Users\\?\u00f3d?x\\a"},
        {"X:\\C:\\Users\\?\xf3"
         "d?\\a",
         L"X:\\C:\\Users\\?\u00f3d?\\a"},
    };
    for (const auto& path : widened)
        EXPECT_EQ(pathToWide(path.path), path.wide) << path.path;
}

TEST_F(SystemPaths, CommandLineGetsEveryKeptPathBack) {
    std::string folder = pathFromSystem(L"C:\\\u0416\u0438\u0437\u043d\u044c\\");
    ASSERT_EQ(folder, "C:\\?????\\");
    std::string line = "\"C:\\?????\\orvane32.exe\" -patid 1? -orvaneloaderinfo \"#exe: "
                       "C:\\?????\\start.exe  #param: -patid M\xfcller ###\"";
    EXPECT_EQ(commandLineToWide(line),
              L"\"C:\\\u0416\u0438\u0437\u043d\u044c\\orvane32.exe\" -patid 1? "
              L"-orvaneloaderinfo \"#exe: C:\\\u0416\u0438\u0437\u043d\u044c\\start.exe  "
              L"#param: -patid M\u00fcller ###\"");
}

// Two system paths that share an ANSI form: putting either back could name the
// other user's folder, so neither is; what only one of them holds still is.
TEST_F(SystemPaths, AmbiguousAnsiFormsAreNotPutBack) {
    ASSERT_EQ(pathFromSystem(L"D:\\\u0436x\\deep\\"), "D:\\?x\\deep\\");
    ASSERT_EQ(pathFromSystem(L"D:\\\u0449x\\"), "D:\\?x\\");
    EXPECT_EQ(pathToWide("D:\\?x\\a.exe"), L"D:\\?x\\a.exe");
    EXPECT_EQ(pathToWide("D:\\?x\\deep\\a.exe"), L"D:\\\u0436x\\deep\\a.exe");
}

// Paths among the caller's arguments keep their wide form as system paths do;
// other values ("?" for a fullwidth quotation mark) stay as they are.
TEST_F(SystemPaths, PathsAmongArgumentsAreKept) {
    keepPathsAmongArguments(
        L"-patid \uff02 -import \"E:\\\u65e5\\a b.dcm\" -folder E:\\\u0414\u043e\u043c");
    EXPECT_EQ(pathToWide("E:\\?\\a b.dcm"), L"E:\\\u65e5\\a b.dcm");
    EXPECT_EQ(pathToWide("E:\\???"), L"E:\\\u0414\u043e\u043c");
    EXPECT_EQ(pathToWide("?"), L"?");
}

} // namespace
