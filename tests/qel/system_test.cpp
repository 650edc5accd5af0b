/*
 * Checks qel::System against FakeMachine, a scripted machine installed through
 * qel::setSystemAccess, and also runs a few checks on the real machine. FakeMachine records every
 * command it runs or reads and answers reads from a map of canned outputs. It fakes the kernel
 * names and places a temporary directory where "/" would be, so System finds the /etc, /sys and
 * /proc files the tests write there. SystemTest installs a fresh fake for each TEST_F and removes
 * it afterwards, so plain TEST cases get the access that is used when none is installed. The
 * OsInfoRecord tests need no machine: they check OsInfo's code-to-text tables, family predicates
 * and copying.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "qel/system.h"
#include "qel/system_unix.h"
#include "support/expect_failure.h"

namespace {

using qel::OsInfo;
using qel::System;

// Joins the arguments with single spaces, so {"lsb_release", "-ds"} becomes "lsb_release -ds". The
// result is both what gets recorded and the key into outputs, so keys must be written with exactly
// one space between arguments. The separator depends on whether the text so far is empty, so an
// empty first argument adds no space before the second.
std::string joined(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& arg : argv) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

// A machine below a temporary root whose commands and kernel are scripted.
class FakeMachine : public qel::SystemAccess {
public:
    // The error is checked before the status, so a set runError wins even when runStatus is
    // nonzero. The status is returned as a raw wait status, the same form the real machine gives
    // (exit 1 reads as 256).
    int run(const std::vector<std::string>& argv) override
    {
        ran.push_back(joined(argv));
        if (runError) {
            errno = runError;
            return -1;
        }
        return runStatus;
    }

    // Answers only a command scripted under exactly its joined text. Any other command gives an
    // empty line and false. Every question is recorded in asked, which lets tests check the order
    // in which System probes its tools.
    bool readFirstLine(const std::vector<std::string>& argv, std::string& line) override
    {
        asked.push_back(joined(argv));
        const auto output = outputs.find(joined(argv));
        // Cuts at the first newline; an output without one, such as "Some Linux", is kept whole.
        line = output == outputs.end() ? "" : output->second.substr(0, output->second.find('\n'));
        return output != outputs.end();
    }

    // Copies release and machine as they are, blanks included, which the kernel-alone test relies
    // on. Both must be shorter than the utsname fields they are copied into.
    int kernelNames(struct utsname& names) override
    {
        if (unameFails) {
            errno = EFAULT;
            return -1;
        }
        // Zeroing first leaves every field NUL-terminated and every field not filled here empty.
        memset(&names, 0, sizeof names);
        strcpy(names.sysname, "Linux");
        strcpy(names.release, release.c_str());
        strcpy(names.machine, machine.c_str());
        return 0;
    }

    // The temporary directory stands for "/", so System's /etc/debian_version is found at
    // rootPath() + "/etc/debian_version".
    std::string rootPath() const override { return root.path().toStdString(); }

    // Writes a file below the root, making its directories.
    std::string put(const std::string& path, const std::string& content) const
    {
        const std::string full = rootPath() + path;
        // Creates everything before the last '/'. For "/proc/self/.keep" that makes "/proc/self",
        // which is how the executable tests get a directory to put a link in. The full path is
        // returned so callers can aim links or variables at it.
        QDir().mkpath(QString::fromStdString(full.substr(0, full.rfind('/'))));
        QFile file(QString::fromStdString(full));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
        return full;
    }

    // A file that cannot be opened fails the test and reads as empty.
    std::string read(const std::string& path) const
    {
        QFile file(QString::fromStdString(rootPath() + path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }

    QTemporaryDir root;
    // Keyed by the joined command, as produced by joined().
    std::map<std::string, std::string> outputs;
    std::vector<std::string> asked;
    std::vector<std::string> ran;
    // Both values are left as the last test set them, so a test that changes them within a loop
    // resets them itself.
    int runStatus = 0;
    int runError = 0;
    bool unameFails = false;
    // With these defaults, getOsInfo reports the build "Linux 5.4.0-42-generic", arch 2 and 64
    // bits.
    std::string release = "5.4.0-42-generic";
    std::string machine = "x86_64";
};

// Each test gets a new FakeMachine and a new temporary root, so files and scripted outputs never
// carry over between tests.
class SystemTest : public testing::Test {
protected:
    void SetUp() override { qel::setSystemAccess(&fMachine); }
    // Cleared because fMachine is destroyed with the fixture. Later plain TESTs then reach the
    // machine access used when none is installed.
    void TearDown() override { qel::setSystemAccess(nullptr); }

    FakeMachine fMachine;
};

// A background thread, and the threads it starts, wait for their turn when
// woken; the test's own thread stays as it was.
TEST(SystemScheduling, BackgroundWorkIsInheritedByTheThreadsItStarts)
{
    // Only the background thread asks for batch scheduling; the policy of the test's own thread is
    // taken first so it can be compared at the end.
    const int before = sched_getscheduler(0);
    int marked = -1;
    int started = -1;
    std::thread background([&] {
        ASSERT_TRUE(qel::System::runAsBackgroundWork());
        marked = sched_getscheduler(0);
        // The child is created after the marking, so it takes the policy from its creator.
        std::thread child([&] { started = sched_getscheduler(0); });
        child.join();
    });
    background.join();
    EXPECT_EQ(marked, SCHED_BATCH);
    EXPECT_EQ(started, SCHED_BATCH);
    // Unchanged here, which shows the change stayed with the thread that asked for it.
    EXPECT_EQ(sched_getscheduler(0), before);
}

TEST(OsInfoRecord, CodesAndTexts)
{
    // A default record has unknown arch and platform texts, is not Unix, and counts as 32 bits
    // until set64Bits is called.
    OsInfo info;
    EXPECT_EQ(info.archAsStr(), "unknown");
    EXPECT_EQ(info.platformAsStr(), "Unknown OS Platform");
    EXPECT_FALSE(info.isUnix());
    EXPECT_TRUE(info.is32Bits());

    const std::vector<std::pair<int32_t, const char*>> arches = {
        {1, "x86"}, {2, "amd64"}, {5, "sparc64"}, {10, "arm64"}, {11, "unknown"}, {-1, "unknown"}};
    // Codes past the end of the table and negative codes both fall back to the unknown text.
    for (const auto& [code, text] : arches) {
        info.setArch(code);
        EXPECT_EQ(info.archAsStr(), text) << code;
    }
    const std::vector<std::pair<int32_t, const char*>> platforms = {{2, "Microsoft Windows NT Platform"},
                                                                    {4, "Debian GNU/Linux Based Distro"},
                                                                    {13, "Unix/POSIX OS Platform"},
                                                                    {14, "Unknown OS Platform"},
                                                                    {-3, "Unknown OS Platform"}};
    for (const auto& [code, text] : platforms) {
        info.setPlatform(code);
        EXPECT_EQ(info.platformAsStr(), text) << code;
    }
}

TEST(OsInfoRecord, FamilyTests)
{
    // platform: windows, unix, linux, bsd, solaris, macosx
    const std::vector<std::pair<int32_t, std::vector<bool>>> cases = {
        {0, {false, false, false, false, false, false}}, {1, {true, false, false, false, false, false}},
        {2, {true, false, false, false, false, false}},  {3, {false, true, true, false, false, false}},
        {7, {false, true, true, false, false, false}},   {8, {false, true, false, false, false, true}},
        {9, {false, true, false, false, true, false}},   {10, {false, true, false, true, false, false}},
        {12, {false, true, false, true, false, false}},  {13, {false, true, false, false, false, false}},
    };
    // One record serves every row, so setPlatform alone must decide each family answer; nothing
    // may be left over from the previous row.
    OsInfo info;
    for (const auto& [platform, expected] : cases) {
        info.setPlatform(platform);
        const std::vector<bool> found = {info.isWindows(), info.isUnix(),    info.isLinux(),
                                         info.isBsd(),     info.isSolaris(), info.isMacOsX()};
        EXPECT_EQ(found, expected) << platform;
    }
}

TEST(OsInfoRecord, TextCopyAndClear)
{
    OsInfo info;
    info.setFullName("Debian GNU/Linux 12");
    EXPECT_EQ(info.toString(), "Debian GNU/Linux 12");
    info.set64Bits(true);
    info.setServicePackName("SP1");
    // Parts that are set are joined with ", ", and "64 bits" is added only once set64Bits(true)
    // has been called.
    EXPECT_EQ(info.toString(), "Debian GNU/Linux 12, SP1, 64 bits");

    OsInfo copy(info);
    OsInfo assigned;
    assigned = info;
    EXPECT_EQ(copy.toString(), info.toString());
    EXPECT_EQ(assigned.toString(), info.toString());

    // The copies taken before the clear keep their values, which shows they share no state with
    // the original.
    info.clear();
    EXPECT_EQ(info.toString(), "");
    EXPECT_FALSE(info.is64Bits());
    EXPECT_EQ(copy.fullName(), "Debian GNU/Linux 12");
}

TEST_F(SystemTest, DescriptionFromLsbReleaseAndPackageTools)
{
    // The surrounding double quotes are dropped from the lsb_release line.
    fMachine.outputs["lsb_release -ds"] = "\"Ubuntu 18.04.3 LTS\"\n";
    fMachine.outputs["dpkg --version"] = "Debian 'dpkg' package management program version 1.19.0.5\n";
    const OsInfo info = System::getOsInfo();
    EXPECT_EQ(info.fullName(), "Ubuntu 18.04.3 LTS");
    EXPECT_EQ(info.platform(), 4);
    // The order in which the tools are probed: lsb_release, then package tools one by one until
    // dpkg answers, which sets platform 4. No release file exists below the root, so only commands
    // are asked.
    EXPECT_EQ(fMachine.asked, (std::vector<std::string>{"lsb_release -ds", "emerge --version", "installpkg",
                                                        "dpkg --version"}));
    // Built from sysname and release; machine "x86_64" gives arch 2 and 64 bits.
    EXPECT_EQ(info.buildNumber(), "Linux 5.4.0-42-generic");
    EXPECT_EQ(info.arch(), 2);
    EXPECT_TRUE(info.is64Bits());
    EXPECT_TRUE(info.isServer());
    // On this path only the full name, platform, build, arch and bit width are filled; the
    // remaining text fields stay empty.
    EXPECT_EQ(info.name(), "");
    EXPECT_EQ(info.version(), "");
    EXPECT_EQ(info.servicePackName(), "");
    EXPECT_EQ(info.servicePackVersion(), "");
}

TEST_F(SystemTest, DescriptionFromReleaseFiles)
{
    // Without lsb_release output the release files are read, and the debian_version line gets the
    // distribution prefix. The lsb-release file with DISTRIB_ID=Other leaves the name unchanged.
    fMachine.put("/etc/debian_version", "10.2\n");
    fMachine.put("/etc/lsb-release", "DISTRIB_ID=Other\n");
    OsInfo info = System::getOsInfo();
    EXPECT_EQ(info.fullName(), "Debian GNU/Linux 10.2");
    EXPECT_EQ(info.platform(), 4);
    // Once a file has given the name, no package tool is asked, and the platform is taken from the
    // file.
    EXPECT_EQ(fMachine.asked, std::vector<std::string>{"lsb_release -ds"});  // the name decided

    // An empty first line passes on to the next file; the prefix stays.
    fMachine.put("/etc/debian_version", "\n");
    fMachine.put("/etc/redhat-release", "'Fedora release 30'\n");
    // Each call reads the files again. The empty debian_version line keeps its prefix and goes on
    // to redhat-release, whose line has its single quotes dropped.
    EXPECT_EQ(System::getOsInfo().fullName(), "Debian GNU/Linux Fedora release 30");

    // With /etc/issue present as well, its first line alone becomes the name, with the backslash
    // escapes kept as they are and the trailing blank line dropped. The platform code changes to
    // 6.
    fMachine.put("/etc/issue", "Gentoo Base System release 2.6 \\n \\l\n\n");
    EXPECT_EQ(System::getOsInfo().fullName(), "Gentoo Base System release 2.6 \\n \\l");
    EXPECT_EQ(System::getOsInfo().platform(), 6);
}

TEST_F(SystemTest, DescriptionFromTheKernelAlone)
{
    // A blank lsb_release line and no files or package tools leave only the kernel: the name is
    // "Linux " plus the release with its blanks trimmed.
    fMachine.release = " 6.1.0-tarvello\t";
    fMachine.outputs["lsb_release -ds"] = "  \n";
    const OsInfo info = System::getOsInfo();
    EXPECT_EQ(info.fullName(), "Linux 6.1.0-tarvello");
    // The build number keeps the release exactly as the kernel reported it, blanks and tab
    // included.
    EXPECT_EQ(info.buildNumber(), "Linux  6.1.0-tarvello\t");
    EXPECT_EQ(info.platform(), 7);
    // lsb_release plus each package tool, none of which answered.
    EXPECT_EQ(fMachine.asked.size(), 5u);
}

TEST_F(SystemTest, PlatformFromTheFirstPackageToolThatAnswers)
{
    fMachine.outputs["lsb_release -ds"] = "Some Linux";
    // installpkg answers, but with an empty line, which counts as no answer; probing goes on to
    // rpm, which sets platform 5.
    fMachine.outputs["installpkg"] = "\n";
    fMachine.outputs["rpm --version"] = "RPM version 4.14\n";
    EXPECT_EQ(System::getOsInfo().platform(), 5);
}

TEST_F(SystemTest, ArchitectureFromTheMachineName)
{
    struct Case {
        const char* machine;
        int32_t arch;
        bool is64;
    };
    // The machine name is matched ignoring case, outer blanks and quotes. A "64" in the name does
    // not by itself mean 64 bits (ppc64 and mips64 give false), and unrecognised names give arch
    // 0.
    for (const Case& c : std::vector<Case>{{"X86_64 ", 2, true},
                                           {"ppc64", 8, false},
                                           {"riscv64", 0, false},
                                           {"i686", 1, false},
                                           {"ia_64", 3, true},
                                           {"'sun4u'", 5, true},
                                           {"armv7l", 9, false},
                                           {"aarch64", 10, true},
                                           {"mips64", 0, false}}) {
        // Each getOsInfo call reads the kernel names again, so one fixture serves every case.
        fMachine.machine = c.machine;
        const OsInfo info = System::getOsInfo();
        EXPECT_EQ(info.arch(), c.arch) << c.machine;
        EXPECT_EQ(info.is64Bits(), c.is64) << c.machine;
    }
}

TEST_F(SystemTest, DescriptionFailsWithoutKernelNames)
{
    fMachine.unameFails = true;
    // A failing uname becomes an exception with code -305; expectFailure checks both the code and
    // the message.
    expectFailure([] { System::getOsInfo(); }, -305, "Error calling uname().");
}

TEST_F(SystemTest, HibernatesWhenTheKernelOffersDisk)
{
    // Disk support means "disk" appears among the words in the state file.
    fMachine.put("/sys/power/state", "freeze mem disk\n");
    EXPECT_TRUE(System::supportSuspendToDisk());
    System::suspendToDisk();
    // Exactly "disk" with no newline; the earlier content is replaced, not appended to.
    EXPECT_EQ(fMachine.read("/sys/power/state"), "disk");
}

TEST_F(SystemTest, RefusesToHibernateWithoutDisk)
{
    fMachine.put("/sys/power/state", "freeze mem\n");
    EXPECT_FALSE(System::supportSuspendToDisk());
    // The refusal comes before any write, so the file keeps its old content.
    expectFailure([] { System::suspendToDisk(); }, -305, "Error: Suspend to Disk not supported.");
    EXPECT_EQ(fMachine.read("/sys/power/state"), "freeze mem\n");

    // An empty state file means no support, not an error.
    fMachine.put("/sys/power/state", "");
    EXPECT_FALSE(System::supportSuspendToDisk());
}

TEST_F(SystemTest, HibernationNeedsThePowerStateFile)
{
    // Nothing is written below the root. The message names the path as System sees it, without the
    // root prefix, followed by the system error text.
    const std::string message = "Error opening </sys/power/state>: No such file or directory";
    expectFailure([] { System::supportSuspendToDisk(); }, -32012, message);
    expectFailure([] { System::suspendToDisk(); }, -32012, message);
}

TEST_F(SystemTest, PowerCommandsRunWithoutAShellAndReportFailures)
{
    struct Case {
        void (*action)();
        const char* argv;
        const char* prefix;
    };
    for (const Case& c : {Case{System::systemShutdown, "shutdown now", "Shutdown invocation error <shutdown now&>"},
                          Case{System::systemReboot, "shutdown -r now", "Reboot invocation error <shutdown -r now&>"}}) {
        // Both cases share one fixture, so the recorded commands and the scripted results are
        // reset at the start of each.
        fMachine.ran.clear();
        fMachine.runStatus = 0;
        fMachine.runError = 0;
        // The recorded command holds no "&", although the error prefixes below still show one.
        c.action();
        EXPECT_EQ(fMachine.ran, std::vector<std::string>{c.argv});

        // The raw wait status appears after ". Code: ".
        fMachine.runStatus = 256;  // exit status 1
        expectFailure(c.action, -305, std::string(c.prefix) + ". Code: 256");

        // A failure to run reports the errno text after a colon instead of a code.
        fMachine.runError = ENOENT;
        expectFailure(c.action, -305, std::string(c.prefix) + ": No such file or directory");
    }
}

TEST_F(SystemTest, ExecutableFromTheProcLink)
{
    // The placeholder file exists only to create the /proc/self directory that the link goes into.
    const std::string program = fMachine.put("/opt/app/tavsvc", "");
    fMachine.put("/proc/self/.keep", "");
    ASSERT_EQ(symlink(program.c_str(), (fMachine.rootPath() + "/proc/self/exe").c_str()), 0);
    const std::string canonical = QDir(QString::fromStdString(program)).canonicalPath().toStdString();
    // Compared with the resolved form, because getExeFileName returns a path with links resolved
    // and the temporary directory's own path may pass through links.
    EXPECT_EQ(System::getExeFileName(), canonical);
}

TEST_F(SystemTest, ExecutableFromTheShellWhenTheLinkedFileIsGone)
{
    const std::string program = fMachine.put("/opt/app/tavsvc", "");
    fMachine.put("/proc/curproc/.keep", "");
    // A /proc/curproc/file link whose target is missing, and no /proc/self/exe below the root, so
    // System falls back to the shell's "_" variable.
    ASSERT_EQ(symlink("/nonexistent/tavsvc", (fMachine.rootPath() + "/proc/curproc/file").c_str()), 0);

    const char* saved = getenv("_");
    // The old value is kept so it can be put back afterwards.
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("_", program.c_str(), 1);
    const std::string found = System::getExeFileName();
    setenv("_", "/elsewhere/tavsvc", 1);
    const std::string bare = System::getExeFileName();
    // Restored before any check runs, so a failing check cannot leave the environment changed for
    // later tests.
    before ? setenv("_", before->c_str(), 1) : unsetenv("_");

    EXPECT_EQ(found, program);
    // When "_" names a file that exists, its whole path is returned; when it does not, only the
    // last component is returned.
    EXPECT_EQ(bare, "tavsvc");
}

TEST_F(SystemTest, ExecutableMissing)
{
    // With no link below the root, the call fails with code -32013.
    expectFailure([] { System::getExeFileName(); }, -32013, "Error getting executable filename");
}

TEST(SystemServices, ExecutableOfThisProcess)
{
    const std::string exe = System::getExeFileName();
    // With no fake installed, the real /proc/self/exe is read, and its last component is this test
    // binary's name.
    EXPECT_EQ(exe, QFile::symLinkTarget("/proc/self/exe").toStdString());
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "qel_system_test");
}

TEST(SystemServices, RealMachineRunsArgumentVectors)
{
    qel::SystemAccess& machine = qel::systemAccess();
    EXPECT_EQ(machine.rootPath(), "");
    // run returns the raw wait status: exit 1 gives 256, and exit 3 gives 3 << 8 = 768.
    EXPECT_EQ(machine.run({"true"}), 0);
    EXPECT_EQ(machine.run({"false"}), 256);
    EXPECT_EQ(machine.run({"sh", "-c", "exit 3"}), 3 << 8);
    errno = 0;
    // A command that cannot be started gives -1 with errno set, instead of an exit status from a
    // child.
    EXPECT_EQ(machine.run({"tarvello-no-such-command"}), -1);
    EXPECT_EQ(errno, ENOENT);

    std::string line;
    // Only the first line of standard output is kept.
    EXPECT_TRUE(machine.readFirstLine({"printf", "first line\\nsecond\\n"}, line));
    EXPECT_EQ(line, "first line");
    EXPECT_TRUE(machine.readFirstLine({"echo"}, line));
    EXPECT_EQ(line, "");
    // Output only on standard error counts as no answer, while "echo", which prints just a
    // newline, counted as an answer with an empty line.
    EXPECT_FALSE(machine.readFirstLine({"sh", "-c", "echo hidden >&2"}, line));
    EXPECT_FALSE(machine.readFirstLine({"tarvello-no-such-command"}, line));
    // A producer of 100000 bytes still yields just "y", and the read returns without waiting for
    // more output to be drained.
    EXPECT_TRUE(machine.readFirstLine({"sh", "-c", "yes | head -c 100000"}, line));
    EXPECT_EQ(line, "y");
    // A line of 5000 characters with no newline is cut to 1023 characters.
    EXPECT_TRUE(machine.readFirstLine({"sh", "-c", "head -c 5000 /dev/zero | tr '\\0' x"}, line));
    EXPECT_EQ(line, std::string(1023, 'x'));
}

TEST(SystemServices, ErrorTexts)
{
    EXPECT_EQ(System::getOSErrorMessage(2), "No such file or directory");
    // errno is set again before each call because the EXPECT_EQ in between may change it.
    errno = EACCES;
    EXPECT_EQ(System::getOSLastError(), static_cast<unsigned long>(EACCES));
    errno = EACCES;
    EXPECT_EQ(System::getOSErrorMessage(), "Permission denied");
}

TEST(SystemServices, ClocksAndUser)
{
    // Read between two readings of the wall clock, however long a busy
    // machine takes between them.
    const auto wallMs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
    const uint64_t before = wallMs();
    // Milliseconds since the epoch, taken between the two wall-clock readings.
    const uint64_t tick = System::getSystemTick();
    // Microseconds since the epoch. It is read after the tick, so after dividing by 1000 it cannot
    // be smaller.
    const uint64_t usTick = System::usGetSystemTick() / 1000;
    const uint64_t after = wallMs();
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);
    EXPECT_GE(usTick, tick);
    EXPECT_LE(usTick, after);
    // Admin when either the real or the effective user id is 0.
    EXPECT_EQ(System::userIsAdmin(), getuid() == 0 || geteuid() == 0);
}

// Global and atomic because the handler is a captureless lambda that becomes a function pointer,
// and it runs in signal context.
std::atomic<int> gSignals{0};

TEST(SystemServices, DelaySleepsOnThroughSignals)
{
    struct sigaction action = {};
    action.sa_handler = [](int) { ++gSignals; };  // no SA_RESTART: the sleep is cut short
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    const pthread_t sleeper = pthread_self();
    // pthread_kill sends the signal to the sleeping test thread itself, about 40 ms into its 200
    // ms delay.
    std::thread interrupter([sleeper] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        pthread_kill(sleeper, SIGUSR1);
    });
    const auto start = std::chrono::steady_clock::now();
    // The signal cuts the underlying sleep short; delay must sleep on for the rest of the time.
    System::delay(200);
    const auto slept = std::chrono::steady_clock::now() - start;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    // Exactly one signal was delivered, so the interruption really happened and still did not
    // shorten the delay.
    EXPECT_EQ(gSignals, 1);
    EXPECT_GE(slept, std::chrono::milliseconds(200));
    EXPECT_LT(slept, std::chrono::seconds(5));
}

}  // namespace
