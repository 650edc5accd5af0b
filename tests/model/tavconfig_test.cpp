/*
 * Tests TavConfig, a record of four unsigned fields, and the lookup of the install and per-user
 * directories. The record tests pin the text and JSON forms and show that reading JSON converts
 * values loosely and resets id to 1. They also cover copy, assignment and clear. findTarvelloPath
 * reads PATH from a [TARVELLO] group, then tries each fallback source in turn, then gives "./",
 * ending each result shown with a slash. getUserTarvelloPath builds <home>/.tarvello/ from HOME,
 * or from the user database when HOME is unset.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "model/tavconfig.h"
#include "qel/exception.h"
#include "support/qt_typed_values.h"

namespace {

using namespace tarvello;

// Deeper than an 8 MiB stack holds when each level is a call.
constexpr int NESTING = 100000;

// Sets all four fields, since the defaults (1, 1, 1, 2) would hide a field that is not read or
// copied.
TavConfig record(uint32_t id, uint32_t detect, uint32_t theme, uint32_t style)
{
    TavConfig config;
    config.id = id;
    config.detect = detect;
    config.theme = theme;
    config.style = style;
    return config;
}

std::string jsonText(const qel::JsonObject& object)
{
    return qel::JsonDocument(object).toJson(false);
}

qel::JsonObject parse(const char* text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}

void expectFields(const TavConfig& config, uint32_t id, uint32_t detect, uint32_t theme, uint32_t style)
{
    EXPECT_EQ(config.id, id);
    EXPECT_EQ(config.detect, detect);
    EXPECT_EQ(config.theme, theme);
    EXPECT_EQ(config.style, style);
}

// The text and JSON forms, byte for byte.
TEST(TavConfigForms, TextAndJson)
{
    struct Case {
        TavConfig config;
        const char* text;
        const char* json;
    };
    // 4294967295 shows the full unsigned 32-bit range is written without a sign.
    const std::vector<Case> cases = {
        {TavConfig(), "tavConfig: {id=1,detect=1,theme=1,style=2}", R"({"detect":1,"id":1,"style":2,"theme":1})"},
        {record(0, 0, 0, 0), "tavConfig: {id=0,detect=0,theme=0,style=0}", R"({"detect":0,"id":0,"style":0,"theme":0})"},
        {record(1, 4294967295u, 7, 3), "tavConfig: {id=1,detect=4294967295,theme=7,style=3}",
         R"({"detect":4294967295,"id":1,"style":3,"theme":7})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.config.toString(), c.text);
        EXPECT_EQ(c.config.toStr(), c.text);
        EXPECT_EQ(jsonText(c.config.toJson()), c.json);
    }
}

TEST(TavConfigForms, ReadingJsonKeepsRecordOne)
{
    struct Case {
        const char* json;
        uint32_t detect, theme, style;
    };
    // Traced values: 2.9 truncates to 2, and -1 wraps to 4294967295. Digit text like "5" reads as
    // a number and true reads as 1, while "abc", null and [1] read as 0. -2.9 truncates to -2 and
    // wraps to 4294967294, and 4294967297 wraps to 1. 1e300 and 1e19 give 4294967295, while -1e300
    // and "nan" give 0.
    const std::vector<Case> cases = {
        {R"({"id":7,"detect":0,"theme":3,"style":1})", 0, 3, 1},
        {"{}", 0, 0, 0},  // missing keys read as 0, not as the defaults
        {R"({"detect":2.9,"theme":-1,"style":"5"})", 2, 4294967295u, 5},
        {R"({"detect":true,"theme":"abc","style":null})", 1, 0, 0},
        {R"({"detect":-2.9,"theme":4294967297,"style":[1]})", 4294967294u, 1, 0},
        {R"({"detect":1e300,"theme":-1e300,"style":"nan"})", 4294967295u, 0, 0},
        {R"({"detect":1e19})", 4294967295u, 0, 0},  // beyond 63 bits: as every record reads it
    };
    for (const Case& c : cases) {
        // Starting from all 9s shows every field is overwritten. id comes back as 1 whatever the
        // JSON holds, even 7 in the first case.
        TavConfig config = record(9, 9, 9, 9);
        // fromJson hands back the record itself, so calls can be chained.
        EXPECT_EQ(&config.fromJson(parse(c.json)), &config);
        SCOPED_TRACE(c.json);
        expectFields(config, 1, c.detect, c.theme, c.style);
    }
}

TEST(TavConfigRecord, ClearCopyAndAssign)
{
    TavConfig config = record(5, 6, 7, 8);
    TavConfig copy(config);
    expectFields(copy, 5, 6, 7, 8);
    copy.style = 0;
    // The copy is separate: changing its style leaves the source at 8.
    EXPECT_EQ(config.style, 8u);

    TavConfig assigned;
    EXPECT_EQ(&(assigned = config), &assigned);
    expectFields(assigned, 5, 6, 7, 8);
    assigned.clear();
    // clear restores the defaults, not zeros.
    expectFields(assigned, 1, 1, 1, 2);
}

class InstallPathTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }

    // The old file is removed first, so each case stands alone, and nullopt leaves no file at all.
    // Binary mode keeps the bytes exact, including the NUL bytes of the non-INI case.
    std::string configFile(const std::optional<std::string>& content) const
    {
        const std::string path = fDir.path().toStdString() + "/tarvello.conf";
        QFile::remove(QString::fromStdString(path));
        if (content)
            std::ofstream(path, std::ios::binary) << *content;
        return path;
    }

    QTemporaryDir fDir;
};

PathSource gives(const std::string& path)
{
    // A fallback source that always answers with the same path.
    return [path] { return path; };
}

PathSource fails()
{
    // A fallback source that always throws.
    return []() -> std::string { throw qel::SystemException("no such source"); };
}

// The configuration file first, then each fallback in turn, then "./".
TEST_F(InstallPathTest, FirstSourceThatNamesADirectoryWins)
{
    const std::vector<PathSource> exeThenCwd = {gives("/usr/lib/tarvello"), gives("/cwd")};
    struct Case {
        const char* what;
        std::optional<std::string> content;
        std::vector<PathSource> fallbacks;
        const char* expected;
    };
    // A set PATH wins whatever the fallbacks. It gets a slash only when it lacks one and is
    // otherwise kept as written: relative, with commas, or UTF-8. A missing file, group or key, an
    // empty value or non-INI bytes move on to the fallbacks, and a fallback that throws or gives
    // empty text is skipped.
    const std::vector<Case> cases = {
        {"path without delimiter", "[TARVELLO]\nPATH=/opt/x\n", exeThenCwd, "/opt/x/"},
        {"path with delimiter", "[TARVELLO]\nPATH=/opt/x/\n", exeThenCwd, "/opt/x/"},
        {"relative path kept", "[TARVELLO]\nPATH=opt/x\n", exeThenCwd, "opt/x/"},
        {"comma kept", "[TARVELLO]\nPATH=/opt/a,b\n", exeThenCwd, "/opt/a,b/"},
        {"UTF-8 path", "[TARVELLO]\nPATH=/opt/a\xc3\xa7\xc3\xa3o\n", exeThenCwd, "/opt/a\xc3\xa7\xc3\xa3o/"},
        {"no file", std::nullopt, exeThenCwd, "/usr/lib/tarvello/"},
        {"group missing", "[OTHER]\nPATH=/opt/x\n", exeThenCwd, "/usr/lib/tarvello/"},
        {"key missing", "[TARVELLO]\nHOME=/opt/x\n", exeThenCwd, "/usr/lib/tarvello/"},
        {"empty path", "[TARVELLO]\nPATH=\n", exeThenCwd, "/usr/lib/tarvello/"},
        {"not an INI file", std::string("\x7f" "ELF\x01\x02\0\0garbage", 14), exeThenCwd, "/usr/lib/tarvello/"},
        {"executable fails", std::nullopt, {fails(), gives("/cwd")}, "/cwd/"},
        {"executable empty", std::nullopt, {gives(""), gives("/cwd/")}, "/cwd/"},
        {"every source fails", std::nullopt,
         {gives(""), [] () -> std::string { throw std::runtime_error("any exception"); }}, "./"},
        {"no fallbacks", std::nullopt, {}, "./"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findTarvelloPath(configFile(c.content), c.fallbacks), c.expected) << c.what;
}

TEST_F(InstallPathTest, ConfigurationFileIsReadOnEveryCall)
{
    const std::string file = configFile("[TARVELLO]\nPATH=/opt/one\n");
    EXPECT_EQ(findTarvelloPath(file, {}), "/opt/one/");
    configFile("[TARVELLO]\nPATH=/opt/second\n");
    // Changes to the file between calls are seen, so nothing is cached.
    EXPECT_EQ(findTarvelloPath(file, {}), "/opt/second/");
    configFile(std::nullopt);
    // With the file removed, the fallback source takes over on the next call.
    EXPECT_EQ(findTarvelloPath(file, {gives("/exe")}), "/exe/");
}

// A value that Qt would decode as deeply nested lists is the text of the
// line, not a recursion as deep as the file asks for.
TEST_F(InstallPathTest, PathIsTextEvenWhenItLooksLikeAQtType)
{
    const std::string nested = qttyped::nestedLists(NESTING);
    // Only the first nine characters are checked: the value comes back as its literal text
    // beginning "@Variant(", so it was not decoded.
    EXPECT_EQ(findTarvelloPath(configFile("[TARVELLO]\nPATH=" + nested + "\n"), {gives("/exe")}).substr(0, 9),
              "@Variant(");
}

TEST_F(InstallPathTest, ConfigurationDirectoryInPlaceOfAFileFallsBack)
{
    // A directory standing at the file's path is treated like a missing file.
    EXPECT_EQ(findTarvelloPath(fDir.path().toStdString(), {gives("/exe")}), "/exe/");
}

// Reads the system's file without touching it: on a machine without it the
// install directory is the directory of this test program.
TEST(InstallPath, SystemLookupFallsBackToTheExecutableDirectory)
{
    // Skipped rather than failed, since the PATH in that file would win over the executable's
    // directory.
    if (QFile::exists("/etc/tarvello.conf"))
        GTEST_SKIP() << "this machine has an install directory configured";
    // applicationDirPath has no trailing slash, so one is added to match.
    EXPECT_EQ(TavConfig::getTarvelloPath(), QCoreApplication::applicationDirPath().toStdString() + "/");
}

class UserPathTest : public testing::Test {
protected:
    void SetUp() override
    {
        // HOME is saved here and restored in TearDown because these tests overwrite or unset it
        // for the whole process.
        if (const char* home = std::getenv("HOME"))
            fSavedHome = home;
    }
    void TearDown() override
    {
        if (fSavedHome)
            setenv("HOME", fSavedHome->c_str(), 1);
        else
            unsetenv("HOME");
    }

    std::optional<std::string> fSavedHome;
};

TEST_F(UserPathTest, HomeDecidesThePerUserDirectory)
{
    // A trailing slash on HOME is not doubled, and an empty HOME gives a path from the root.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/home/u", "/home/u/.tarvello/"},
        {"/home/u/", "/home/u/.tarvello/"},
        {"", "/.tarvello/"},
    };
    for (const auto& [home, expected] : cases) {
        setenv("HOME", home, 1);
        EXPECT_EQ(TavConfig::getUserTarvelloPath(), expected) << home;
    }
}

TEST_F(UserPathTest, UnsetHomeUsesTheUserDatabase)
{
    unsetenv("HOME");
    const passwd* entry = getpwuid(getuid());
    if (!entry) {
        // With no user database entry, the per-user path falls back to the install directory.
        EXPECT_EQ(TavConfig::getUserTarvelloPath(), TavConfig::getTarvelloPath());
        return;
    }
    std::string home = entry->pw_dir;
    // The same slash rule applies here: add one only when it is missing, which also covers an
    // empty pw_dir.
    if (home.empty() || home.back() != '/')
        home += '/';
    EXPECT_EQ(TavConfig::getUserTarvelloPath(), home + ".tarvello/");
}

}  // namespace
