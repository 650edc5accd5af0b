// tavsvc under real faults of its database's files and their file system:
// immutable files or folder, a full disk, a disk error that makes the kernel
// remount the file system read-only, and another program holding the
// database. The service lives, protects, answers, logs each lasting failure
// once, and stores every write it answered once the disk lets it. The faults
// need root (immutable attribute, mounts); a refusal skips with its reason.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/db/sqldatabase.h"
#include "qel/process_unix.h"
#include "tavsvc_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavsvctest;
namespace fs = std::filesystem;

// Sets or clears the immutable attribute of a file or folder; 0, or why not.
int setImmutable(const std::string& path, bool immutable)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int flags = 0;
    int error = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    if (error == 0) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        error = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
    }
    ::close(fd);
    return error;
}

// Files made immutable for the object's life, and writable again after it,
// also when the test fails.
class ImmutableFiles {
public:
    explicit ImmutableFiles(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths) {
            fRefusal = setImmutable(path, true);
            if (fRefusal != 0)
                return;
            fSet.push_back(path);
        }
    }
    ImmutableFiles(const ImmutableFiles&) = delete;
    ImmutableFiles& operator=(const ImmutableFiles&) = delete;
    ~ImmutableFiles() { release(); }

    // errno of the first file refused; 0 when all are immutable.
    int refusal() const { return fRefusal; }
    void release()
    {
        for (const std::string& path : fSet)
            setImmutable(path, false);
        fSet.clear();
    }

private:
    std::vector<std::string> fSet;
    int fRefusal = 0;
};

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

class TavsvcFaultTest : public TavsvcTest {
protected:
    TavsvcFaultTest() = default;
    explicit TavsvcFaultTest(const std::string& parent) : TavsvcTest(parent) {}

    std::vector<std::string> logLines(const std::string& text) const
    {
        std::vector<std::string> lines;
        std::ifstream in(install.file("log/tavsvc.log"));
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    // Waits until the engine has run `count` more cycles, as its history
    // shows them; a service that stops answering ends the wait.
    void waitForCycles(size_t count)
    {
        const size_t from = hourSeconds().size();
        size_t rows = from;
        bool answering = true;
        waitUntil(
            [&] {
                std::this_thread::sleep_for(100ms);
                const testhttp::Reply reply = http("GET", UPS_PATH + "/histlog/hour");
                answering = reply.status == 200;
                if (answering)
                    rows = json(reply.body).value("logs").toArray().size();
                return !answering || rows >= from + count;
            },
            std::chrono::seconds(5 * count));
        EXPECT_TRUE(answering) << "the service stopped answering";
        EXPECT_GE(rows, from + count) << "the engine's cycles stopped";
    }

    void writeTheme(uint32_t theme)
    {
        ASSERT_EQ(http("POST", "/mon/1.1/tavcfg",
                       wholeRecord<tarvello::TavConfig>(R"({"theme":)" + std::to_string(theme) + "}"))
                      .status,
                  200);
    }

    void writePolicy()
    {
        ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg",
                       wholeRecord<tarvello::DeviceShutCfg>(
                           R"({"enabled":1,"counterOpBattery":1,"counterManual":3,"devShutEnabled":1})"))
                      .status,
                  200);
    }

    // A mains failure starts the countdown; with the mains back, a manual
    // shutdown counts down to zero and orders the UPS off.
    void expectProtection()
    {
        ups.write({sandbox::SimulatedUps::device(UPS, R"("connected": 1, "opBattery": 1)")});
        const int endAutonomy = static_cast<int>(tarvello::ShutdownCause::EndAutonomy);
        EXPECT_TRUE(waitUntil([&] { return countdown().value("cause") == qel::JsonValue(endAutonomy); }, 20s))
            << getJson(UPS_PATH).toString();
        ups.write({sandbox::SimulatedUps::device(UPS)});
        EXPECT_TRUE(waitUntil([&] { return countdown().value("value") == qel::JsonValue(-1); }, 15s))
            << countdown().toString();
        const int orders = shutdownOrders();
        ASSERT_EQ(http("PUT", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 200);
        EXPECT_TRUE(waitUntil([&] { return shutdownOrders() > orders; }, 25s)) << logText();
    }

    std::string storedTheme() { return query("SELECT theme FROM TAVCFG;"); }
};

// Immutable -shm, then -wal, then all three files and their folder, on one
// service: each fault in turn, settings written under it; under the last,
// a mains failure and a manual shutdown. The service lives through all,
// logs a few lines where the faults last many cycles, and stores every
// write once the files are writable again.
TEST_F(TavsvcFaultTest, ImmutableDatabaseFilesNeitherStopTheServiceNorLoseAWrite)
{
    {
        const std::string probe = install.file("log/probe");
        std::ofstream(probe).close();
        ImmutableFiles refused({probe});
        if (refused.refusal() != 0)
            GTEST_SKIP() << "this file system refuses the immutable attribute: " << std::strerror(refused.refusal());
    }
    const std::string db = install.file("telva.db");
    auto service = startService();
    writePolicy();

    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool protect;
    };
    const Case cases[] = {
        {"-shm", {db + "-shm"}, false},
        {"-wal", {db + "-wal"}, false},
        {"the three files and their folder", {db, db + "-wal", db + "-shm", install.path()}, true},
    };
    uint32_t theme = 10;
    for (const Case& fault : cases) {
        SCOPED_TRACE(fault.what);
        // A file the service does not use is made, so that there is one to
        // make immutable.
        for (const std::string& file : fault.files) {
            if (!fs::exists(file))
                std::ofstream(file).close();
        }
        const size_t errorsBefore = logLines("[ERROR]").size();
        ImmutableFiles immutable(fault.files);
        ASSERT_EQ(immutable.refusal(), 0) << std::strerror(immutable.refusal());
        writeTheme(++theme);
        waitForCycles(2);  // the cycle that stores the write, and one more
        ASSERT_TRUE(service->isRunning()) << "the service died: " << service->output();
        EXPECT_EQ(getJson("/mon/1.1/tavcfg").value("theme"), qel::JsonValue(static_cast<int>(theme)));
        if (fault.protect) {
            expectProtection();
            ASSERT_TRUE(service->isRunning()) << "the service died: " << service->output();
        }
        const std::vector<std::string> errors = logLines("[ERROR]");
        EXPECT_LE(errors.size() - errorsBefore, 3U) << logText();
    }
    // Writable again: the stop's commit stores what was answered.
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();
    EXPECT_EQ(storedTheme(), std::to_string(theme) + "\n");
    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
}

// Another program holds telva.db in an exclusive transaction while the
// service starts with two devices: one error line for the held database,
// not one per device and cycle; once it is free, each device has its
// computer id.
TEST_F(TavsvcFaultTest, ADatabaseHeldAtTheStartIsLoggedOnceAndUsedOnceFree)
{
    const std::string second = "UPS0000002";
    {
        auto service = startService();
        ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    }
    ups.write({sandbox::SimulatedUps::device(UPS), sandbox::SimulatedUps::device(second)});
    qel::SqlDataBase holder(qel::SqlLocking::Shared);
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = install.file("telva.db");
    holder.connect(config);
    holder.open();
    holder.query("BEGIN EXCLUSIVE").exec();

    const size_t errorsBefore = logLines("[ERROR]").size();
    auto service = startService();
    ASSERT_TRUE(waitUntil([&] { return http("GET", "/mon/1.1/device/" + second).status == 200; }, 20s));
    // Cycles while the database stays held.
    std::this_thread::sleep_for(15s);
    const std::vector<std::string> errors = logLines("[ERROR]");
    EXPECT_LE(errors.size() - errorsBefore, 3U) << logText();

    holder.query("COMMIT").exec();
    holder.close();
    for (const std::string& id : {UPS, second}) {
        EXPECT_TRUE(waitUntil(
            [&] {
                std::this_thread::sleep_for(100ms);
                return !getJson("/mon/1.1/device/" + id).value("device").toObject().value("idPc").toString().empty();
            },
            20s))
            << id << ": " << logText();
    }
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    EXPECT_EQ(query("SELECT count(*) FROM DEVICELIST WHERE idPc <> '';"), "2\n");
}

class TavsvcDiskTest : protected OnItsOwnDisk, public TavsvcFaultTest {
protected:
    TavsvcDiskTest() : TavsvcFaultTest(disk.mountPoint()) {}

    void SetUp() override
    {
        if (!disk.refusal().empty())
            GTEST_SKIP() << disk.refusal();
    }
};

// A full disk: the writes answered meanwhile are stored once there is room
// again, and a kill -9 after that loses none of them.
TEST_F(TavsvcDiskTest, WritesAnsweredOnAFullDiskAreStoredOnceThereIsRoom)
{
    // The log stays writable, to tell when the disk is full.
    WritableFolder logs(install.file("log"));
    ASSERT_TRUE(logs.mounted()) << "tmpfs mounts refused";
    auto service = startService();
    waitForCycles(1);
    disk.fill();
    // Writes until one's commit finds the disk full: the log SQLite wrote
    // before may still have room for a few.
    uint32_t theme = 20;
    while (logLines("full").empty() && theme < 40) {
        writeTheme(++theme);
        waitForCycles(1);
    }
    ASSERT_FALSE(logLines("full").empty()) << logText();
    ASSERT_TRUE(service->isRunning());
    EXPECT_EQ(getJson("/mon/1.1/tavcfg").value("theme"), qel::JsonValue(static_cast<int>(theme)));
    disk.free();
    waitForCycles(3);
    ASSERT_TRUE(service->stop(SIGKILL, 10s).has_value());
    EXPECT_EQ(storedTheme(), std::to_string(theme) + "\n") << logText();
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
    auto service = startService();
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
