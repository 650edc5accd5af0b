/*
 * Tests qel::File in two groups. The first group covers the pure path helpers, which expectAll and
 * PATH_OPERATION run through both their const char* and std::string overloads. The second group
 * covers fileExists, setCurDir and getCurDir against a fresh QTemporaryDir. Failures are checked
 * with expectFailure by code and message. Tests that change the current directory, which the whole
 * process shares, derive from CurrentDirTest, which restores the directory afterwards.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "qel/file.h"
#include "support/expect_failure.h"

namespace {

using qel::File;

struct PathCase {
    const char* path;
    const char* expected;
};

// Runs every case through both overloads and then checks that the char pointer form turns null
// into an empty string.
void expectAll(const std::function<std::string(const char*)>& operation,
               const std::function<std::string(const std::string&)>& stringForm,
               const std::vector<PathCase>& cases)
{
    for (const PathCase& c : cases) {
        EXPECT_EQ(operation(c.path), c.expected) << "path " << c.path;
        EXPECT_EQ(stringForm(c.path), c.expected) << "string path " << c.path;
    }
    EXPECT_EQ(operation(nullptr), "");
}

// Expands to two lambdas separated by a comma, so a single macro argument fills the first two
// parameters of expectAll.
#define PATH_OPERATION(name)                                               \
    [](const char* path) { return File::name(path); },                     \
        [](const std::string& path) { return File::name(path); }

TEST(FilePaths, IncludePathDelimiter)
{
    EXPECT_EQ(File::getPathDelimiter(), '/');
    // By default only '/' counts as the delimiter: "dir\\" keeps its backslash and gains a '/',
    // and an empty path becomes "/".
    for (const PathCase& c : std::vector<PathCase>{{"", "/"}, {"/opt", "/opt/"}, {"/opt/", "/opt/"}, {"dir\\", "dir\\/"}}) {
        EXPECT_EQ(File::includePathDelimiter(c.path), c.expected) << c.path;
        EXPECT_EQ(File::includePathDelimiter(std::string(c.path)), c.expected) << c.path;
    }
    EXPECT_EQ(File::includePathDelimiter(nullptr), "/");
    // With an explicit delimiter, that character is the one added, and only when the path does not
    // already end in it.
    EXPECT_EQ(File::includePathDelimiter("C:\\x", '\\'), "C:\\x\\");
    EXPECT_EQ(File::includePathDelimiter(std::string("C:\\x\\"), '\\'), "C:\\x\\");
    EXPECT_EQ(File::includePathDelimiter(nullptr, '\\'), "\\");
}

TEST(FilePaths, ExcludePathDelimiter)
{
    // Removes at most one trailing character: "/opt//" becomes "/opt/". A trailing backslash is
    // removed as well, unlike with includePathDelimiter.
    expectAll(PATH_OPERATION(excludePathDelimiter),
              {{"/", ""}, {"", ""}, {"dir\\", "dir"}, {"/opt/", "/opt"}, {"/opt//", "/opt/"}, {"/opt", "/opt"}});
}

TEST(FilePaths, ExtractFilePath)
{
    expectAll(PATH_OPERATION(extractFilePath), {{"/opt/app/tavsvc", "/opt/app/"},
                                                {"/tavsvc", "/"},
                                                {"dir/", "dir/"},
                                                {"C:\\x\\y", "C:\\x\\"},
                                                {"a\\b/c", "a\\b/"},
                                                {"x:y", "x/"},
                                                {"tavsvc", ""},
                                                {"", ""}});
}

TEST(FilePaths, ExtractFileName)
{
    // A colon or semicolon also ends the directory part, so "COM1:" has an empty name and "a;b"
    // gives "b".
    expectAll(PATH_OPERATION(extractFileName), {{"/dev/ttyUSB0", "ttyUSB0"},
                                                {"COM1:", ""},
                                                {"tavsvc", "tavsvc"},
                                                {"a;b", "b"},
                                                {"C:\\x\\y.txt", "y.txt"},
                                                {"/opt/", ""}});
}

TEST(FilePaths, ExtractFileExt)
{
    // Only the last dot of the final name counts. "/a.b/file" has no extension, ".profile" gives
    // "profile", and a trailing dot gives an empty extension.
    expectAll(PATH_OPERATION(extractFileExt), {{"archive.tar.gz", "gz"},
                                               {"/a.b/file", ""},
                                               {".profile", "profile"},
                                               {"name.", ""},
                                               {"C:\\dir.d\\x.ini", "ini"}});
}

class FileSystemTest : public testing::Test {
protected:
    std::string path(const char* name) const { return (fDir.path() + '/' + name).toStdString(); }

    QTemporaryDir fDir;
};

TEST_F(FileSystemTest, FileExistsForEveryObjectButDirectories)
{
    QFile regular(QString::fromStdString(path("plain")));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    // One link points to the regular file and one to a name that never exists, so link following
    // can be checked both ways.
    ASSERT_EQ(symlink(path("plain").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(symlink(path("missing").c_str(), path("dangling").c_str()), 0);

    EXPECT_TRUE(File::fileExists(path("plain")));
    // Links are followed, and device files count as files.
    EXPECT_TRUE(File::fileExists(path("link").c_str()));
    EXPECT_TRUE(File::fileExists("/dev/null"));
    // A directory is reported as absent, and so is a dangling link.
    EXPECT_FALSE(File::fileExists(fDir.path().toStdString()));
    EXPECT_FALSE(File::fileExists(path("missing")));
    EXPECT_FALSE(File::fileExists(path("dangling")));
    // A regular file used as a directory gives false instead of an error.
    EXPECT_FALSE(File::fileExists(path("plain/below")));  // a file as a directory
    EXPECT_FALSE(File::fileExists(""));
    EXPECT_FALSE(File::fileExists(nullptr));
}

TEST_F(FileSystemTest, FileExistsReportsOtherFailures)
{
    // The link points to itself, so resolving it loops. That error raises -305 instead of
    // returning false.
    ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
    const std::string loop = path("loop");
    expectFailure([&] { File::fileExists(loop); }, -305,
                  "Error checking if file \"" + loop + "\" exists: Too many levels of symbolic links");

    // A single 300-character name part is too long for the file system, which also raises -305.
    const std::string longName = path(std::string(300, 'n').c_str());
    expectFailure([&] { File::fileExists(longName.c_str()); }, -305,
                  "Error checking if file \"" + longName + "\" exists: File name too long");
}

// The current directory is process-wide: every test here puts it back.
class CurrentDirTest : public FileSystemTest {
protected:
    // fSaved is opened while the object is constructed; SetUp stops the test when that open
    // failed.
    void SetUp() override { ASSERT_GE(fSaved, 0); }
    void TearDown() override
    {
        // Returns to the saved directory even when a test left the process in a removed one.
        EXPECT_EQ(fchdir(fSaved), 0);
        close(fSaved);
    }

    const int fSaved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
};

TEST_F(CurrentDirTest, SetAndGet)
{
    // The canonical path is used because getCurDir is expected to give that exact path plus a
    // trailing '/'.
    const std::string dir = QDir(fDir.path()).canonicalPath().toStdString();
    File::setCurDir(dir);
    EXPECT_EQ(File::getCurDir(), dir + "/");
    File::setCurDir("/");
    EXPECT_EQ(File::getCurDir(), "/");
}

TEST_F(CurrentDirTest, SetRefusesWhatIsNoDirectory)
{
    File::setCurDir("/");
    // Each refused value must leave the current directory at "/", which the last check confirms.
    for (const char* bad : {"", "/nonexistent/tarvello", "/dev/null"}) {
        expectFailure([&] { File::setCurDir(std::string(bad)); }, -3201, "Error setting current application path");
    }
    expectFailure([] { File::setCurDir(nullptr); }, -3201, "Error setting current application path");
    EXPECT_EQ(File::getCurDir(), "/");
}

TEST_F(CurrentDirTest, GetFailsInARemovedDirectory)
{
    const std::string gone = path("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    File::setCurDir(gone);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    // After rmdir the process still sits in the removed directory, so reading the current
    // directory fails with ENOENT.
    expectFailure([] { File::getCurDir(); }, -305, "Error getting current directory: No such file or directory");
}

}  // namespace
