/*
 * Checks qel::TrustedFile, which reads a file only if it is a regular file and not a link, is not
 * writable by group or others, belongs to this user (or root) and fits the size limit. Every
 * refusal throws a qel::Exception whose message is the quoted path followed by the reason.
 * readPrivate adds one more rule: group and others may not read the file either. The files are
 * made in a temporary directory with exact modes set by the fixture's write helper.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <QTemporaryDir>

#include "qel/exception.h"
#include "qel/trustedfile.h"

namespace {

using qel::TrustedFile;

class TrustedFileTest : public testing::Test {
protected:
    // Without a temporary directory, every path below would be wrong, so the test stops here.
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }

    std::string path(const std::string& name) const { return fDir.path().toStdString() + "/" + name; }
    // The mode is set with chmod after writing because the mode a new file gets is reduced by the
    // umask; chmod sets exactly the mode asked for.
    std::string write(const std::string& name, const std::string& content, mode_t mode = 0644) const
    {
        std::ofstream(path(name), std::ios::binary) << content;
        ::chmod(path(name).c_str(), mode);
        return path(name);
    }

    QTemporaryDir fDir;
};

TEST_F(TrustedFileTest, FileOnlyThisUserOrRootCanWriteIsRead)
{
    // A file that is read-only for everyone is accepted, since only write rights for others are
    // refused.
    EXPECT_EQ(TrustedFile::read(write("mine", "content", 0600)), "content");
    EXPECT_EQ(TrustedFile::read(write("readable", "", 0444)), "");
    EXPECT_EQ(TrustedFile::read(write("limit", "12345")), "12345");
    // A file of exactly the limit (5 bytes for a limit of 5) is read: the limit counts as allowed.
    EXPECT_EQ(TrustedFile::read(path("limit"), 5), "12345");
}

// Each refusal with its code and the reason in its message; none blocks.
TEST_F(TrustedFileTest, EveryOtherFileIsRefusedWithItsReason)
{
    // A FIFO with no writer; it must be refused from its metadata, since opening it for reading
    // would block.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // A link is refused even though its target would pass every other check.
    ASSERT_EQ(::symlink(write("target", "x").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    write("group", "x", 0664);
    write("others", "x", 0646);
    write("large", "123456");
    struct Case {
        const char* name;
        int code;
        const char* reason;
    };
    // "target/below" treats a regular file as a directory, which gives the system error text. The
    // 6-byte file exceeds the limit of 5 passed to read.
    std::vector<Case> cases = {
        {"missing", -32011, ": No such file or directory"},
        {"target/below", -32011, ": Not a directory"},
        {"link", -32017, " is a symbolic link"},
        {"pipe", -32019, " is not a regular file"},
        {"folder", -32019, " is not a regular file"},
        {"group", -311, " is writable by group or others"},
        {"others", -311, " is writable by group or others"},
        {"large", -331, " is larger than 5 bytes"},
    };
    // Giving a file to another owner needs root, so that case is checked only when running as
    // root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(write("foreign", "x").c_str(), 65534, 65534), 0);
        cases.push_back({"foreign", -311, " belongs to another user"});
    }
    for (const Case& c : cases) {
        try {
            // Each read must throw; reaching the next line means the file was accepted.
            TrustedFile::read(path(c.name), 5);
            ADD_FAILURE() << c.name << " was read";
        } catch (const qel::Exception& e) {
            EXPECT_EQ(e.getCode(), c.code) << c.name;
            // The path is in double quotes, directly followed by the reason.
            EXPECT_EQ(e.getMessage(), "\"" + path(c.name) + "\"" + c.reason) << c.name;
        }
    }
}

// A secret file is read only when nobody but its owner may read it; every
// refusal of a plain trusted file holds for it too.
TEST_F(TrustedFileTest, PrivateFileOnlyItsOwnerCanRead)
{
    // Modes 0600 and 0400 leave group and others no rights at all, so both are read.
    EXPECT_EQ(TrustedFile::readPrivate(write("secret", "pass", 0600)), "pass");
    EXPECT_EQ(TrustedFile::readPrivate(write("readonly", "pass", 0400)), "pass");
    // 0620 is group-writable, and 0640, 0604 and 0644 are readable by group or others.
    const std::pair<const char*, mode_t> refused[] = {
        {"group", 0640}, {"others", 0604}, {"everyone", 0644}, {"writable", 0620}};
    for (const auto& [name, mode] : refused) {
        write(name, "pass", mode);
        try {
            TrustedFile::readPrivate(path(name));
            ADD_FAILURE() << name << " was read";
        } catch (const qel::NoPermissionException& e) {
            // Write rights are checked first: any mode with bit 022 gets the writable reason even
            // when it is also readable.
            const char* reason = (mode & 022) ? " is writable by group or others" : " is readable by group or others";
            EXPECT_EQ(e.getMessage(), "\"" + path(name) + "\"" + reason) << name;
        }
    }
    // A missing file throws FileNotFoundException instead of a permission refusal.
    EXPECT_THROW(TrustedFile::readPrivate(path("missing")), qel::FileNotFoundException);
}

}  // namespace
