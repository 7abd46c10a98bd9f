#include "support/system.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

TEST(System, EnvironmentReferencesExpand) {
    setVariable("STARTER_TEST_ROOT", "base");
    struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"%STARTER_TEST_ROOT%\\cache", "base\\cache"},
        {"a%STARTER_TEST_ROOT%b%STARTER_TEST_ROOT%", "abasebbase"},
        {"%STARTER_NO_SUCH_NAME%\\x", "%STARTER_NO_SUCH_NAME%\\x"},
        {"50%", "50%"},
        {"%STARTER_NO_SUCH_NAME%STARTER_TEST_ROOT%", "%STARTER_NO_SUCH_NAME%STARTER_TEST_ROOT%"},
        {"%%STARTER_TEST_ROOT%", "%%STARTER_TEST_ROOT%"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandEnvironment(c.text), c.expanded) << c.text;
}

// A folder too long for the file calls is refused by name later (the run
// sequence), not left unexpanded to name a folder "%...%" of its own.
TEST(System, ExpansionBeyond260CharactersIsGivenInFull) {
    setVariable("STARTER_TEST_LONG", std::string(300, 'l').c_str());
    EXPECT_EQ(expandEnvironment("%STARTER_TEST_LONG%\\x"), std::string(300, 'l') + "\\x");
}

TEST(System, TemporaryFolderEndsWithSeparator) {
    std::string folder = temporaryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), pathSeparator());
}

TEST(System, ModuleFileNameIsThisTestBinary) {
    std::string path = moduleFileName();
    EXPECT_NE(path.find("unit_tests"), std::string::npos) << path;
}

} // namespace
