#include "qel/process_unix.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

qel::ProcessResult runTimed(const std::vector<std::string>& argv, const qel::ProcessLimits& limits,
                            Clock::duration& took)
{
    const Clock::time_point start = Clock::now();
    qel::ProcessResult result = qel::runProcess(argv, limits);
    took = Clock::now() - start;
    return result;
}

bool killed(const qel::ProcessResult& result)
{
    return WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGKILL;
}

}  // namespace

TEST(ProcessTest, WholeOutputAndExitStatusWithoutInputOrErrorOutput)
{
    qel::ProcessResult result = qel::runProcess({"printf", "a;b\\n$(c)\\n"});
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "a;b\n$(c)\n");

    result = qel::runProcess({"sh", "-c", "echo hidden >&2; exit 3"});
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.status, 3 << 8);
    EXPECT_EQ(result.output, "");

    // Input is the null device: a reader ends at once instead of waiting.
    result = qel::runProcess({"cat"});
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.status, 0);
}

TEST(ProcessTest, MissingProgramsRunNothing)
{
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{}, {""}, {"tarvello-test-no-such-program"}, {"/nonexistent/program"}}) {
        const qel::ProcessResult result = qel::runProcess(argv);
        EXPECT_EQ(result.error, ENOENT) << (argv.empty() ? "<none>" : argv.front());
        EXPECT_EQ(result.status, -1);
    }
}

// A program that overruns the wait is killed at the bound, also when it has
// closed its output and merely lingers.
TEST(ProcessTest, ProgramsOutlivingTheWaitAreKilledAtTheBound)
{
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"sh", "-c", "echo started; exec sleep 30"},
          {"sh", "-c", "echo started; exec >&-; exec sleep 30"}}) {
        Clock::duration took;
        const qel::ProcessResult result = runTimed(argv, {300ms}, took);
        EXPECT_EQ(result.error, ETIMEDOUT) << argv.back();
        EXPECT_TRUE(killed(result)) << argv.back();
        EXPECT_EQ(result.output, "started\n");
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 5s);
    }
}

TEST(ProcessTest, OutputIsCutAtTheLimitAndAWriterBeyondItIsKilled)
{
    Clock::duration took;
    qel::ProcessResult result = runTimed({"yes"}, {10s, 10000}, took);
    EXPECT_EQ(result.error, EFBIG);
    EXPECT_TRUE(killed(result) || (WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGPIPE));
    EXPECT_EQ(result.output.size(), 10000U);
    EXPECT_EQ(result.output.substr(0, 4), "y\ny\n");
    EXPECT_LT(took, 5s);

    // Output of exactly the limit is whole.
    result = qel::runProcess({"printf", "12345"}, {5s, 5});
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "12345");
}

// A program named without a folder comes from the system folders whatever
// PATH says; a path runs as given.
TEST(ProcessTest, ProgramsAreFoundInTheSystemFoldersNeverAlongPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string marker = folder + "/ran";
    for (const char* name : {"tarvello-path-probe", "echo"}) {
        const std::string script = folder + "/" + name;
        std::ofstream(script) << "#!/bin/sh\necho planted\ntouch '" << marker << "'\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    }

    const char* saved = getenv("PATH");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("PATH", folder.c_str(), 1);
    const qel::ProcessResult planted = qel::runProcess({"tarvello-path-probe"});
    const qel::ProcessResult echoed = qel::runProcess({"echo", "system"});
    const std::string echoPath = qel::systemProgramPath("echo");
    before ? setenv("PATH", before->c_str(), 1) : unsetenv("PATH");

    EXPECT_EQ(planted.error, ENOENT);
    EXPECT_EQ(echoed.output, "system\n");
    EXPECT_NE(echoPath.find("/bin/echo"), std::string::npos);
    EXPECT_NE(echoPath.substr(0, folder.size()), folder);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker)));

    const qel::ProcessResult byPath = qel::runProcess({folder + "/tarvello-path-probe"});
    EXPECT_EQ(byPath.error, 0);
    EXPECT_EQ(byPath.output, "planted\n");
    EXPECT_EQ(qel::systemProgramPath("tarvello-path-probe"), "");
}

// A daemon blocks SIGTERM and SIGINT for its threads and may ignore others;
// the programs it runs (the power commands among them) start clean all the
// same, so a SIGTERM still ends them. grep reads its own status here.
TEST(ProcessTest, ProgramsStartWithNoSignalBlockedOrIgnored)
{
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    struct sigaction ignore {};
    struct sigaction kept {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &kept), 0);

    const qel::ProcessResult result = qel::runProcess({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});

    sigaction(SIGHUP, &kept, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.status, 0);
    const std::string blockedLine = "SigBlk:\t";
    const std::string ignoredLine = "\nSigIgn:\t";
    ASSERT_EQ(result.output.rfind(blockedLine, 0), 0u) << result.output;
    const std::size_t ignoredAt = result.output.find(ignoredLine);
    ASSERT_NE(ignoredAt, std::string::npos) << result.output;
    const unsigned long long blockedMask = std::stoull(result.output.substr(blockedLine.size()), nullptr, 16);
    const unsigned long long ignoredMask =
        std::stoull(result.output.substr(ignoredAt + ignoredLine.size()), nullptr, 16);
    EXPECT_EQ(blockedMask, 0u) << result.output;
    // Signals 1 to 31; glibc itself keeps its two internal real-time signals
    // ignored in every child it spawns, and nothing else sends those.
    EXPECT_EQ(ignoredMask & 0x7fffffffULL, 0u) << result.output;
}
