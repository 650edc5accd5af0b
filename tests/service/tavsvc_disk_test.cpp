// tavsvc with its install directory on a disk of its own (an ext4 image on
// a loop device) that fills up, or that a disk error makes the kernel
// remount read-only. The service lives, protects, answers, logs each lasting
// failure once, and stores every write it answered once the disk lets it.
// The mounts need root; a refusal skips with its reason.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qel/process_unix.h"
#include "tavsvc_faults_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavsvctest;
namespace fs = std::filesystem;

qel::ProcessResult run(const std::vector<std::string>& argv)
{
    qel::ProcessLimits limits;
    limits.timeout = 60s;
    return qel::runProcess(argv, limits);
}

bool succeeded(const qel::ProcessResult& result)
{
    return result.error == 0 && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

// An ext4 file system of its own on a loop device, as a disk of the
// computer: it can be filled, and a disk error can be raised in it. The
// image is sparse; unmounting it detaches its loop device.
class LoopDisk {
public:
    LoopDisk()
    {
        const std::string image = fDir.filePath("disk.img").toStdString();
        fMountPoint = fDir.filePath("mnt").toStdString();
        fs::create_directory(fMountPoint);
        // Room for the staged build (a sanitizer build's too) and its data.
        {
            std::ofstream(image).close();
            fs::resize_file(image, 2048ULL << 20);
        }
        const qel::ProcessResult made = run({"mkfs.ext4", "-q", "-F", image});
        if (!succeeded(made)) {
            fRefusal = "mkfs.ext4 failed: " + made.output;
            return;
        }
        const qel::ProcessResult mounted = run({"mount", "-o", "loop,errors=remount-ro", image, fMountPoint});
        if (!succeeded(mounted)) {
            fRefusal = "a loop mount is refused here: " + mounted.output;
            return;
        }
        fMounted = true;
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    ~LoopDisk()
    {
        if (fMounted && !succeeded(run({"umount", fMountPoint})))
            run({"umount", "-l", fMountPoint});  // still busy: goes when the last user does
    }

    // Empty when the disk is mounted.
    const std::string& refusal() const { return fRefusal; }
    const std::string& mountPoint() const { return fMountPoint; }

    // Takes every free block, as root may.
    void fill() const
    {
        struct statvfs space {};
        ASSERT_EQ(::statvfs(fMountPoint.c_str(), &space), 0);
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::posix_fallocate(fd, 0, static_cast<off_t>(space.f_bfree * space.f_frsize));
        // What the allocation left over, a block at a time.
        const std::string block(4096, 'x');
        ::lseek(fd, 0, SEEK_END);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    void free() const { fs::remove(filler()); }

    // A fault the disk reports: ext4 remounts itself read-only, as at a
    // failing disk's error.
    void raiseDiskError() const
    {
        const std::string source = run({"findmnt", "-n", "-o", "SOURCE", fMountPoint}).output;
        const std::string device = fs::path(source.substr(0, source.find('\n'))).filename().string();
        std::ofstream trigger("/sys/fs/ext4/" + device + "/trigger_fs_error");
        trigger << "raised by the test";
        trigger.close();
        ASSERT_TRUE(trigger) << "cannot raise an error on " << device;
    }

private:
    std::string filler() const { return fMountPoint + "/filler"; }

    QTemporaryDir fDir;
    std::string fMountPoint;
    std::string fRefusal;
    bool fMounted = false;
};

// A tmpfs mounted over a folder, with what the folder held copied in: the
// test's own files stay writable on a disk that no longer is.
class WritableFolder {
public:
    explicit WritableFolder(const std::string& path) : fPath(path)
    {
        QTemporaryDir copy;
        fs::copy(path, copy.path().toStdString(), fs::copy_options::recursive);
        fMounted = succeeded(run({"mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", path}));
        if (fMounted)
            fs::copy(copy.path().toStdString(), path, fs::copy_options::recursive);
    }
    WritableFolder(const WritableFolder&) = delete;
    WritableFolder& operator=(const WritableFolder&) = delete;
    ~WritableFolder()
    {
        if (fMounted && !succeeded(run({"umount", fPath})))
            run({"umount", "-l", fPath});
    }
    bool mounted() const { return fMounted; }

private:
    std::string fPath;
    bool fMounted = false;
};

// The disk exists before the install directory staged on it, and goes after.
struct OnItsOwnDisk {
    LoopDisk disk;
};

class TavsvcDiskTest : protected OnItsOwnDisk, public TavsvcFaultTest {
protected:
    TavsvcDiskTest() : TavsvcFaultTest(disk.mountPoint()) {}

    void SetUp() override
    {
        if (!disk.refusal().empty())
            GTEST_SKIP() << disk.refusal();
    }

    // Fills the disk, then writes a theme a cycle until a commit finds the
    // disk full: the log SQLite wrote before may still have room for a few.
    // The last theme written.
    uint32_t fillUntilACommitFails()
    {
        disk.fill();
        uint32_t theme = 20;
        while (logLines("full").empty() && theme < 40) {
            writeTheme(++theme);
            waitForCycles(1);
        }
        EXPECT_FALSE(logLines("full").empty()) << logText();
        return theme;
    }
};

// A full disk: the writes answered meanwhile are stored once there is room
// again, and a kill -9 after that loses none of them.
TEST_F(TavsvcDiskTest, WritesAnsweredOnAFullDiskAreStoredOnceThereIsRoom)
{
    // The log stays writable, to tell when the disk is full.
    WritableFolder logs(install.file("log"));
    ASSERT_TRUE(logs.mounted()) << "tmpfs mounts refused";
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    waitForCycles(1);
    const uint32_t theme = fillUntilACommitFails();
    ASSERT_TRUE(service->isRunning());
    EXPECT_EQ(getJson("/mon/1.1/tavcfg").value("theme"), qel::JsonValue(static_cast<int>(theme)));
    disk.free();
    waitForCycles(3);
    ASSERT_TRUE(service->stop(SIGKILL, 10s).has_value());
    EXPECT_EQ(storedTheme(), std::to_string(theme) + "\n") << logText();
}

// A disk that stays full for 80 s, through the commits of the history every
// 24 s, the pruning once a minute and the settings write waiting all along,
// is one failure: one line when it starts and one when it ends.
TEST_F(TavsvcDiskTest, ADiskFullForLongIsOneLineWhenItStartsAndOneWhenItEnds)
{
    WritableFolder logs(install.file("log"));
    ASSERT_TRUE(logs.mounted()) << "tmpfs mounts refused";
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    waitForCycles(1);
    const size_t linesBefore = logLines("").size();
    const uint32_t theme = fillUntilACommitFails();
    const auto full = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - full < 80s && service->isRunning())
        waitForCycles(1);
    disk.free();
    EXPECT_TRUE(waitUntil([&] { return !logLines("Works again").empty(); }, EVENT_LIMIT)) << logText();
    waitForCycles(2);
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();

    std::vector<std::string> lines = logLines("");
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
    std::vector<std::string> spell;
    for (const std::string& line : lines) {
        if (line.find("{tavsvc} TavService: <stop>") == std::string::npos)
            spell.push_back(line);
    }
    ASSERT_EQ(spell.size(), 2U) << logText();
    EXPECT_NE(spell[0].find("[ERROR] {devicetelva} DeviceTelva: Error committing the transaction: "), std::string::npos)
        << spell[0];
    EXPECT_NE(spell[1].find("[WARNING] {devicetelva} DeviceTelva: Works again after "), std::string::npos) << spell[1];
    EXPECT_EQ(storedTheme(), std::to_string(theme) + "\n");
}

// A disk error remounts the file system read-only under the running
// service: it lives, answers and protects.
TEST_F(TavsvcDiskTest, ADiskRemountedReadOnlyLeavesTheServiceProtecting)
{
    // The simulated UPS and the logs stay writable: they stand for devices
    // and a log elsewhere.
    WritableFolder simulator(install.file("simulator"));
    WritableFolder logs(install.file("log"));
    ASSERT_TRUE(simulator.mounted() && logs.mounted()) << "tmpfs mounts refused";
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    writePolicy();
    waitForCycles(2);
    disk.raiseDiskError();
    // A write each cycle: each one's commit fails.
    for (int theme = 30; theme < 35; ++theme) {
        writeTheme(theme);
        waitForCycles(1);
        ASSERT_TRUE(service->isRunning()) << "the service died: " << service->output();
        EXPECT_EQ(getJson("/mon/1.1/tavcfg").value("theme"), qel::JsonValue(theme));
    }
    expectProtection();
    ASSERT_TRUE(service->isRunning()) << "the service died: " << service->output();
    EXPECT_LE(logLines("[ERROR]").size(), 3U) << "the failure once, not each commit:\n" << logText();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();
}

}  // namespace
