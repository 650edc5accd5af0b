#include "qel/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/expect_failure.h"
#include "support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gone from the process table: ended and reaped.
bool reaped(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// The pid a command wrote into `path` once it is there.
pid_t writtenPid(const std::string& path)
{
    EXPECT_TRUE(waitUntil([&] { return readFile(path).find('\n') != std::string::npos; }));
    return static_cast<pid_t>(std::stol(readFile(path)));
}

// A command that cannot end before the test lets it: it waits for a line on
// a named pipe (for at most 30 s, so that a call that wrongly waits for it
// fails its test instead of hanging it). A call that comes back while such a
// child still runs proves it did not wait for the child, however slowly the
// machine forks.
class HeldChild {
public:
    explicit HeldChild(const std::string& pipePath) : pipe(pipePath) { EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0); }

    // The shell opens the pipe to read it, which blocks until a writer comes.
    std::string command() const { return "exec /usr/bin/timeout 30 /bin/sh -c 'read _ < " + pipe + "'"; }

    // Writes the awaited line once the child has the pipe open for reading.
    void release() const
    {
        int fd = -1;
        // With no reader yet a writer that does not wait is refused (ENXIO).
        EXPECT_TRUE(waitUntil([&] { return (fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10s))
            << "the child never opened the pipe";
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "\n", 1), 1);
            close(fd);
        }
    }

private:
    const std::string pipe;
};

size_t threadCount()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Reaped, and the thread that reaped it gone. A fork while another thread is
// still ending can leave the thread sanitizer's own locks held in the child,
// which then never gets to run the command.
bool reapedAndReaperGone(pid_t pid, size_t threadsBefore)
{
    return waitUntil([&] { return reaped(pid) && threadCount() <= threadsBefore; });
}

// The test program carries what a daemon carries into the children it
// starts: an ignored signal, a blocked one and a descriptor that is not
// closed on exec.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        signal(SIGUSR1, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
        inherited = open("/dev/null", O_RDONLY);
        ASSERT_GE(inherited, 3);
    }

    void TearDown() override
    {
        close(inherited);
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        signal(SIGUSR1, SIG_DFL);
    }

    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    QTemporaryDir dir;
    sigset_t previousMask;
    int inherited = -1;
};

TEST_F(ProcessTest, RunsTheShellCommandAndWaitsWithinTheLimit)
{
    const std::string sessionOf = "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > ";
    const HeldChild held(path("held"));
    // A first thread may bring a helper thread of a sanitizer runtime along;
    // let it come before counting.
    std::thread([] {}).join();
    const size_t threadsBefore = threadCount();
    // A command that ends is waited for until it ends, never for the whole
    // limit: the limit is far beyond what any machine takes to run these, so
    // a wait for all of it stands apart from a busy machine's slow start.
    const unsigned long LIMIT_MS = 60000;
    const Clock::duration ENDS_WELL_WITHIN = 20s;
    // A wait cut short by its limit returns at once, never when the command
    // (a 30 s sleep, or a child held until released) ends.
    const Clock::duration CUT_WELL_WITHIN = 10s;
    struct Case {
        std::string what;
        const char* cmdline;  // null: the text below
        std::string text;
        int newSession;
        unsigned long timeoutMs;
        int expected;
        // Longest the call may take.
        Clock::duration within;
        std::function<void()> check;
    } cases[] = {
        {"success", nullptr, "true", 0, LIMIT_MS, 0, ENDS_WELL_WITHIN, {}},
        {"exit status", nullptr, "exit 3", 0, LIMIT_MS, 3, ENDS_WELL_WITHIN, {}},
        {"status beyond 255 wraps", nullptr, "exit 256", 0, LIMIT_MS, 0, ENDS_WELL_WITHIN, {}},
        {"killed by a signal", nullptr, "kill -9 $$", 0, LIMIT_MS, 9, ENDS_WELL_WITHIN, {}},
        {"no such program", nullptr, "tarvello-no-such-program 2>/dev/null", 0, LIMIT_MS, 127, ENDS_WELL_WITHIN, {}},
        {"shell words stay the shell's", nullptr, "printf '%s|' a\\ b \"c d\" > " + path("words"), 0, LIMIT_MS, 0, ENDS_WELL_WITHIN,
         [&] { EXPECT_EQ(readFile(path("words")), "a b|c d|"); }},
        {"outlives the wait", nullptr, "echo $$ > " + path("slow") + "; exec sleep 30", 0, 300, -1, CUT_WELL_WITHIN,
         [&] {
             const pid_t pid = writtenPid(path("slow"));
             EXPECT_EQ(kill(pid, 0), 0) << "left running";
             kill(pid, SIGKILL);
             EXPECT_TRUE(reapedAndReaperGone(pid, threadsBefore)) << "no zombie once it ends";
         }},
        // Coming back while the held child runs shows the call looked once
        // instead of waiting.
        {"one look with no time", nullptr, "echo $$ > " + path("look") + "; " + held.command(), 0, 0, -1, CUT_WELL_WITHIN,
         [&] {
             const pid_t pid = writtenPid(path("look"));
             EXPECT_EQ(kill(pid, 0), 0) << "left running";
             held.release();
             EXPECT_TRUE(reapedAndReaperGone(pid, threadsBefore)) << "no zombie once it ends";
         }},
        {"own session", nullptr, sessionOf + path("own"), 1, LIMIT_MS, 0, ENDS_WELL_WITHIN,
         [&] {
             std::istringstream ids(readFile(path("own")));
             pid_t pid = 0, session = -1;
             ids >> pid >> session;
             EXPECT_EQ(session, pid);
         }},
        {"caller's session", nullptr, sessionOf + path("shared"), 0, LIMIT_MS, 0, ENDS_WELL_WITHIN,
         [&] {
             std::istringstream ids(readFile(path("shared")));
             pid_t pid = 0, session = -1;
             ids >> pid >> session;
             EXPECT_NE(session, pid);
             EXPECT_EQ(session, getsid(0));
         }},
        {"clean start", nullptr,
         // The masks are read by the command's own process (the shell, which
         // the reader replaces): a child of the shell would also see the
         // shell blocking every signal around its fork.
         "exec > " + path("clean") + "; ls /proc/$$/fd; exec grep -E '^Sig(Blk|Ign)' /proc/self/status", 0,
         LIMIT_MS, 0, ENDS_WELL_WITHIN,
         [&] {
             EXPECT_EQ(readFile(path("clean")), "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
         }},
        {"empty", "", "", 0, LIMIT_MS, 0, ENDS_WELL_WITHIN, {}},
        {"null", nullptr, "", 0, LIMIT_MS, 0, ENDS_WELL_WITHIN, {}},
    };
    for (Case& run : cases) {
        SCOPED_TRACE(run.what);
        const char* cmdline = run.cmdline ? run.cmdline : run.text.empty() ? nullptr : run.text.c_str();
        if (!cmdline || !*cmdline) {
            expectFailure([&] { qel::Process::createNewAndWait(cmdline, run.newSession, run.timeoutMs); }, -202,
                          "Empty \"cmdline\" argument.");
            continue;
        }
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(qel::Process::createNewAndWait(cmdline, run.newSession, run.timeoutMs), run.expected);
        const Clock::duration took = Clock::now() - start;
        if (run.expected == -1) {
            EXPECT_GE(took, std::chrono::milliseconds(run.timeoutMs));
        }
        EXPECT_LT(took, run.within);
        if (run.check) {
            run.check();
        }
    }
}

TEST_F(ProcessTest, StartsWithoutWaitingAndReapsTheChildWhenItEnds)
{
    const HeldChild held(path("held"));
    qel::Process::createNew("echo $$ > " + path("pid") + "; " + held.command(), 1);
    const pid_t pid = writtenPid(path("pid"));
    EXPECT_EQ(kill(pid, 0), 0) << "came back only once the child had ended";
    EXPECT_EQ(getsid(pid), pid);
    held.release();
    EXPECT_TRUE(waitUntil([&] { return reaped(pid); }));

    expectFailure([] { qel::Process::createNew(std::string()); }, -202, "Empty \"cmdline\" argument.");
}

}  // namespace
