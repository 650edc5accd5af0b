#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "model/tavconfig.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the fake daemon with its own folder and lock file. The test process
// adopts the daemons its children leave behind, so it can wait for them and
// see how they ended.
class DaemonEntryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        lockFile = path("lock");
    }

    void TearDown() override
    {
        for (pid_t pid : started) {
            if (kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }

    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = {})
    {
        std::vector<std::string> environment = {"FAKE_DAEMON_DIR=" + dir.path().toStdString(),
                                                "FAKE_DAEMON_LOCK=" + lockFile};
        environment.insert(environment.end(), settings.begin(), settings.end());
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        std::vector<std::string> argv = {FAKE_DAEMON};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argp, envp;
        for (std::string& text : argv)
            argp.push_back(text.data());
        argp.push_back(nullptr);
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, FAKE_DAEMON, nullptr, nullptr, argp.data(), envp.data()), 0);
        started.push_back(pid);
        return pid;
    }

    // How the process ended: its wait status, or -1 when it still runs after
    // the limit.
    int waitExit(pid_t pid, std::chrono::milliseconds limit = 5s)
    {
        int status = -1;
        if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
            return -1;
        return status;
    }

    // How the one detached child that is not a known service ended, once the
    // test has waited for every process it started itself.
    int waitDetached()
    {
        int status = -1;
        waitUntil([&] {
            const pid_t ended = waitpid(-1, &status, WNOHANG);
            return ended > 0 && std::find(started.begin(), started.end(), ended) == started.end();
        });
        return status;
    }

    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        std::istringstream text(readFile(path("journal")));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    // The pid of the service that started, once it has.
    pid_t servicePid()
    {
        pid_t pid = -1;
        waitUntil([&] {
            for (const std::string& line : journal()) {
                if (line.rfind("start ", 0) == 0)
                    pid = std::stoi(line.substr(6));
            }
            return pid > 0;
        });
        if (pid > 0)
            started.push_back(pid);
        return pid;
    }

    std::string log() const { return readFile(path("daemon.log")); }

    QTemporaryDir dir;
    std::string lockFile;
    std::vector<pid_t> started;
};

bool exitedWith(int status, int code) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool stopped(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'T';
}

TEST_F(DaemonEntryTest, TheFirstArgumentChoosesForegroundOrDaemon)
{
    struct Case {
        std::vector<std::string> arguments;
        bool foreground;
    } cases[] = {
        {{"--nodaemon"}, true},     {{"--NoDaemon"}, true},          {{"--NODAEMON", "extra"}, true},
        {{}, false},                {{"extra", "--nodaemon"}, false}, {{"-nodaemon"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments[0]);
        unlink(path("journal").c_str());
        unlink(lockFile.c_str());
        const pid_t program = spawn(c.arguments);
        if (!c.foreground) {
            EXPECT_TRUE(exitedWith(waitExit(program), 0)) << "the starting process leaves at once";
        }
        const pid_t service = servicePid();
        ASSERT_GT(service, 0);
        EXPECT_EQ(service == program, c.foreground);
        EXPECT_EQ(journal()[0], "start " + std::to_string(service) + " " +
                                    tarvello::TavConfig::getTarvelloPath().substr(
                                        0, tarvello::TavConfig::getTarvelloPath().size() - 1));
        if (c.foreground) {
            EXPECT_FALSE(QFile::exists(QString::fromStdString(lockFile))) << "no lock in the foreground";
        } else {
            EXPECT_EQ(readFile(lockFile), std::to_string(service)) << "the pid, nothing else";
            struct stat status {};
            ASSERT_EQ(stat(lockFile.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777 & ~0640u, 0u) << "readable by its owner and group at most";
            for (int signal : {SIGTSTP, SIGTTOU, SIGTTIN})
                kill(service, signal);
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(stopped(service)) << "job-control signals are ignored";
        }

        kill(service, SIGTERM);
        EXPECT_TRUE(exitedWith(waitExit(service), 0));
        EXPECT_EQ(journal(), (std::vector<std::string>{journal()[0], "stop", "exec", "exit 0"}));
    }
}

TEST_F(DaemonEntryTest, ASecondInstanceLeavesTheFirstAlone)
{
    std::ofstream(lockFile) << "4194303999";  // left by an earlier, longer pid
    EXPECT_TRUE(exitedWith(waitExit(spawn({})), 0));
    const pid_t first = servicePid();
    ASSERT_GT(first, 0);
    EXPECT_EQ(readFile(lockFile), std::to_string(first));

    const pid_t second = spawn({});
    EXPECT_TRUE(exitedWith(waitExit(second), 0));
    // Its detached child gives up on the lock and also exits 0.
    EXPECT_TRUE(exitedWith(waitDetached(), 0));
    EXPECT_NE(log().find("[TRACE] {fakesvc} <FakeService> deamonize: another instance exists."), std::string::npos)
        << log();
    EXPECT_EQ(readFile(lockFile), std::to_string(first));
    EXPECT_EQ(kill(first, 0), 0);
    EXPECT_EQ(journal().size(), 1u);

    kill(first, SIGTERM);
    EXPECT_TRUE(exitedWith(waitExit(first), 0));
}

TEST_F(DaemonEntryTest, OnlyARegularFileServesAsLock)
{
    const std::string target = path("target");
    std::ofstream(target) << "keep";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"symbolic link", [&](const std::string& at) { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0); }},
        {"dangling link", [&](const std::string& at) { ASSERT_EQ(symlink(path("none").c_str(), at.c_str()), 0); }},
        {"fifo", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"folder", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lockFile = path(std::string("lock-") + c.name);
        c.plant(lockFile);
        const pid_t program = spawn({});
        EXPECT_TRUE(exitedWith(waitExit(program), 0));
        EXPECT_TRUE(exitedWith(waitDetached(), 1));
        EXPECT_NE(log().find("<FakeService> deamonize: can't open lock file <" + lockFile + ">."), std::string::npos);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path("none"))));
    }
    EXPECT_EQ(readFile(target), "keep");
    EXPECT_TRUE(journal().empty());
}

TEST_F(DaemonEntryTest, AStartFailureEndsWith1)
{
    const pid_t program = spawn({"--nodaemon"}, {"FAKE_DAEMON_START_FAILS=1"});
    EXPECT_TRUE(exitedWith(waitExit(program), 1));
    EXPECT_NE(log().find("[FATAL] {fakesvc} Library libtelva not loaded."), std::string::npos) << log();
    EXPECT_EQ(journal(), (std::vector<std::string>{"exit 1"}));
}

TEST_F(DaemonEntryTest, CtrlCStopsCleanlyAndASecondOneAtOnce)
{
    const pid_t first = spawn({"--nodaemon"});
    ASSERT_EQ(servicePid(), first);
    kill(first, SIGINT);
    EXPECT_TRUE(exitedWith(waitExit(first), 0));
    EXPECT_EQ(journal().back(), "exit 0");

    unlink(path("journal").c_str());
    const pid_t slow = spawn({"--nodaemon"}, {"FAKE_DAEMON_SLOW_STOP=1"});
    ASSERT_EQ(servicePid(), slow);
    kill(slow, SIGINT);
    ASSERT_TRUE(waitUntil([&] { return journal().size() == 2; }));
    EXPECT_EQ(journal()[1], "stop");
    kill(slow, SIGINT);
    const int status = waitExit(slow);
    EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
}

}  // namespace
