/*
 * Runs the fake daemon program as a child, pointed by its environment at a private temporary
 * folder, and judges from its exit status, log, standard error, journal and lock file how it
 * chooses foreground or detached mode, takes or declines the lock, refuses unfit lock folders and
 * lock files, and stops on signals. The suite makes the test a child subreaper so that a detached
 * service, orphaned when its starter exits, can still be reaped by waitExit. Every pid spawned or
 * read from the journal goes into started for TearDown to kill. NobodysProcess plants files as the
 * user nobody and keeps them open until it is destroyed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "model/tavconfig.h"
#include "support/file_text.h"
#include "support/wait_until.h"

// The test's own environment, which spawn copies into each child after the daemon's settings.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Takes a status from waitExit. Its -1 for a process still running is turned away before the
// macros read it, and a death by a signal is false as well, so only a normal exit with exactly
// this code passes.
bool exitedWith(int status, int code) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Runs the fake daemon with its own folder and lock folder (run/tarvello,
// which the daemon makes). The test process adopts the daemons its children
// leave behind, so it can wait for them and see how they ended.
class DaemonEntryTest : public ::testing::Test {
protected:
    // Orphaned descendants, such as a service whose starter has already exited, are reparented to
    // this process instead of init, and only that lets waitpid in waitExit see them. The setting
    // holds for the whole process, so setting it once per suite is enough.
    static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    void SetUp() override
    {
        // Every later path is built from this folder, so nothing below is worth running without
        // it.
        ASSERT_TRUE(dir.isValid());
        // Open to other users, who plant things in the tests below.
        ASSERT_EQ(chmod(dir.path().toUtf8().constData(), 0755), 0);
        // Only run is made here: the daemon has to create run/tarvello itself, and the tests check
        // that folder's mode.
        ASSERT_EQ(mkdir(path("run").c_str(), 0755), 0);
        lockFolder = path("run/tarvello");
        // fakesvc is the name the daemon locks under unless FAKE_DAEMON_AS gives another, as the
        // shared-folder test does.
        lockFile = lockFolder + "/fakesvc";
    }

    void TearDown() override
    {
        // kill with signal 0 only asks whether the pid exists. A process already reaped by
        // waitExit fails it and is skipped. An unreaped zombie passes, gets a SIGKILL that changes
        // nothing, and is then reaped by the waitpid.
        for (pid_t pid : started) {
            if (kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }

    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    // Builds argv and envp as pointers into the two string vectors, which are not changed after
    // the pointers are taken and outlive posix_spawn. The two folder variables come first, then
    // the caller's settings, then the inherited environment.
    pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = {})
    {
        std::vector<std::string> environment = {"FAKE_DAEMON_DIR=" + dir.path().toStdString(),
                                                "FAKE_DAEMON_LOCK_DIR=" + lockFolder};
        environment.insert(environment.end(), settings.begin(), settings.end());
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        // FAKE_DAEMON is both the path run and argv[0]. The arguments follow it, so arguments[0]
        // is what the program sees as its first argument.
        std::vector<std::string> argv = {FAKE_DAEMON};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argp, envp;
        for (std::string& text : argv)
            argp.push_back(text.data());
        argp.push_back(nullptr);
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        // Standard error, where the starter sees why a daemon did not start.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened with O_APPEND, so every spawn of one test adds to one stderr file. The 0600 mode
        // counts only when the file is created.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, path("stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = -1;
        // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in a function
        // returning void.
        EXPECT_EQ(posix_spawn(&pid, FAKE_DAEMON, &actions, nullptr, argp.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Kept so that TearDown can kill the process if a failed check leaves it running.
        started.push_back(pid);
        return pid;
    }

    // How the process ended: its wait status, or -1 when it still runs after
    // the limit.
    int waitExit(pid_t pid, std::chrono::milliseconds limit = 5s)
    {
        // WNOHANG makes waitpid return 0 while the process runs and the pid once it has ended,
        // reaping it then. A second waitExit on the same pid therefore never matches and returns
        // -1 after the limit.
        int status = -1;
        if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
            return -1;
        return status;
    }

    // Reads the journal the daemon writes into the test folder, one entry per line: a start line
    // with pid and path, then stop, exec and exit with a code. expectRefusedStart relies on this
    // coming back empty when no daemon wrote one.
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
        // Polls the journal and keeps the pid of the last start line. substr(6) drops "start " and
        // stoi stops at the space before the path, so "start 4321 /some/path" gives 4321. The pid
        // stays -1 if no start appears within waitUntil's limit.
        pid_t pid = -1;
        waitUntil([&] {
            for (const std::string& line : journal()) {
                if (line.rfind("start ", 0) == 0)
                    pid = std::stoi(line.substr(6));
            }
            return pid > 0;
        });
        // The service may be a grandchild of the test, so it is added to started for TearDown.
        if (pid > 0)
            started.push_back(pid);
        return pid;
    }

    // daemon.log is the log the daemon keeps in its folder. stderr is the redirected standard
    // error that spawn set up.
    std::string log() const { return readFile(path("daemon.log")); }
    std::string errors() const { return readFile(path("stderr")); }

    // Starts a daemon that must not run: its starter ends with `code`, having
    // said `line` in the log and on standard error, and nothing started.
    void expectRefusedStart(int code, const std::string& line)
    {
        // With no arguments the daemon is in detached mode, so the status checked is the
        // starter's.
        EXPECT_TRUE(exitedWith(waitExit(spawn({})), code));
        EXPECT_NE(log().find(line), std::string::npos) << log();
        // Standard error carries the message without the level and the daemon's tag. Everything up
        // to and including "} " is dropped, so "[FATAL] {fakesvc} <FakeService> ..." becomes
        // "<FakeService> ...".
        const std::string bare = line.substr(line.find("} ") + 2);
        EXPECT_NE(errors().find(bare), std::string::npos) << errors();
        // An empty journal means the service never started, and that no exit line was written
        // either.
        EXPECT_TRUE(journal().empty());
    }

    QTemporaryDir dir;
    // spawn reads this on every call, so a test that reassigns it before spawn sends the daemon
    // elsewhere.
    std::string lockFolder;
    std::string lockFile;
    // Every pid the test may leave running, with repeats allowed; TearDown goes through all of
    // them.
    std::vector<pid_t> started;
};

// A process of the user nobody, as another user of the computer: it runs
// `plant` and stays until the object goes, holding what it opened.
class NobodysProcess {
public:
    // Returns with planted false and no child when nobody is unknown or the pipe cannot be made.
    explicit NobodysProcess(const std::function<bool()>& plant)
    {
        const passwd* nobody = getpwnam("nobody");
        int ready[2];
        if (!nobody || pipe(ready) != 0)
            return;
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        fPid = fork();
        if (fPid == 0) {
            // Supplementary groups and the group are dropped before the user, because after setuid
            // to nobody the process could no longer change them. Without root all three calls fail
            // and done is false.
            const char done = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && plant();
            [[maybe_unused]] const ssize_t told = write(ready[1], &done, 1);
            // The child waits here until the destructor's SIGKILL, so whatever plant opened, such
            // as a held lock, stays open. _exit keeps the forked copy from running the parent's
            // exit handlers.
            pause();
            _exit(0);
        }
        // The parent closes its write end first, so a child that dies before writing makes read
        // return 0 instead of blocking forever.
        close(ready[1]);
        char done = 0;
        // If the fork failed, nothing is read and planted stays false.
        fPlanted = fPid > 0 && read(ready[0], &done, 1) == 1 && done;
        close(ready[0]);
    }
    ~NobodysProcess()
    {
        // Ends the paused child, which drops its open files and locks, and then reaps it.
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
    }
    bool planted() const { return fPlanted; }

private:
    pid_t fPid = -1;
    bool fPlanted = false;
};

// Reads the state field of /proc/<pid>/stat. The command name in parentheses may itself contain
// spaces or ')', so the last ')' is searched, and the state letter stands two characters after it:
// "12 (fake svc) T 1" gives 'T'. A read that yields nothing gives false.
bool stopped(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'T';
}

// Only the first argument decides, compared with --nodaemon without regard to case. -nodaemon, or
// --nodaemon in second place, leaves the daemon in detached mode.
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
        // Both files are removed for each case. An old start line would satisfy servicePid at
        // once, and the previous case's lock file would still be there.
        unlink(path("journal").c_str());
        unlink(lockFile.c_str());
        const pid_t program = spawn(c.arguments);
        // Only the detached starter exits by itself. In the foreground the program is the service
        // and runs on.
        if (!c.foreground) {
            EXPECT_TRUE(exitedWith(waitExit(program), 0)) << "the starting process leaves at once";
        }
        const pid_t service = servicePid();
        ASSERT_GT(service, 0);
        // In the foreground the service is the spawned process. Detached, it is a different
        // process adopted by the test.
        EXPECT_EQ(service == program, c.foreground);
        // The start line ends with TavConfig::getTarvelloPath() with its last character cut off.
        EXPECT_EQ(journal()[0], "start " + std::to_string(service) + " " +
                                    tarvello::TavConfig::getTarvelloPath().substr(
                                        0, tarvello::TavConfig::getTarvelloPath().size() - 1));
        if (c.foreground) {
            EXPECT_FALSE(QFile::exists(QString::fromStdString(lockFile))) << "no lock in the foreground";
        } else {
            EXPECT_EQ(readFile(lockFile), std::to_string(service)) << "the pid, nothing else";
            struct stat status {};
            ASSERT_EQ(stat(lockFile.c_str(), &status), 0);
            // Any bit outside 0640 fails this check: 0600 passes, while 0644 leaves 0004 and
            // fails.
            EXPECT_EQ(status.st_mode & 0777 & ~0640u, 0u) << "readable by its owner and group at most";
            ASSERT_EQ(stat(lockFolder.c_str(), &status), 0);
            // The mode is compared whole with 07777, so set-id and sticky bits fail it too.
            EXPECT_EQ(status.st_mode & 07777, 0755u) << "the folder is made, only its owner writes it";
            // These three signals stop a process by default, so a service that did not ignore them
            // would show state T.
            for (int signal : {SIGTSTP, SIGTTOU, SIGTTIN})
                kill(service, signal);
            // Gives the kernel time to deliver the signals before the state is read.
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(stopped(service)) << "job-control signals are ignored";
        }

        // SIGTERM ends the service in either mode with the same journal: its start line, then
        // stop, exec and exit 0. The expected first line is taken from the journal itself, so only
        // the rest is checked.
        kill(service, SIGTERM);
        EXPECT_TRUE(exitedWith(waitExit(service), 0));
        EXPECT_EQ(journal(), (std::vector<std::string>{journal()[0], "stop", "exec", "exit 0"}));
    }
}

TEST_F(DaemonEntryTest, ASecondInstanceLeavesTheFirstAloneAndSaysWhichRuns)
{
    ASSERT_EQ(mkdir(lockFolder.c_str(), 0755), 0);
    // The stale content is longer than the new pid, so the exact comparison below fails if the
    // file is written over without being emptied first.
    std::ofstream(lockFile) << "4194303999";  // left by an earlier, longer pid
    EXPECT_TRUE(exitedWith(waitExit(spawn({})), 0));
    const pid_t first = servicePid();
    ASSERT_GT(first, 0);
    EXPECT_EQ(readFile(lockFile), std::to_string(first));

    // Its starter decides, before any fork: nothing detaches.
    const pid_t second = spawn({});
    // The second starter also exits 0: finding another instance is not an error.
    EXPECT_TRUE(exitedWith(waitExit(second), 0));
    const std::string line = "<FakeService> deamonize: another fakesvc runs, pid " + std::to_string(first) + ".";
    EXPECT_NE(log().find("[WARNING] {fakesvc} " + line), std::string::npos) << log();
    // Compared whole: the first start wrote nothing to standard error, and the second writes only
    // this message, without level and tag.
    EXPECT_EQ(errors(), line + "\n");
    EXPECT_EQ(readFile(lockFile), std::to_string(first));
    // Signal 0 tests that the first service is still alive.
    EXPECT_EQ(kill(first, 0), 0);
    // Still only the first start line: the second instance started no service.
    EXPECT_EQ(journal().size(), 1u);

    kill(first, SIGTERM);
    EXPECT_TRUE(exitedWith(waitExit(first), 0));
}

// The lock file must be a regular file. A link (whether it points to a regular file or to
// nothing), a fifo and a folder each end the start with 1.
TEST_F(DaemonEntryTest, OnlyARegularFileServesAsLock)
{
    ASSERT_EQ(mkdir(lockFolder.c_str(), 0755), 0);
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
        c.plant(lockFile);
        expectRefusedStart(1, "[FATAL] {fakesvc} <FakeService> deamonize: can't open lock file <" + lockFile + ">");
        // Nothing was created through the dangling link.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path("none"))));
        // remove takes away the link itself (not its target) and the empty folder, so the next
        // case plants on a free name.
        std::filesystem::remove(lockFile);
    }
    // The link's target was neither written nor emptied.
    EXPECT_EQ(readFile(target), "keep");
}

TEST_F(DaemonEntryTest, AnUnfitLockFolderIsRefusedWith1)
{
    const std::string elsewhere = path("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    // Looked up even when not root, because the expected reason contains nobody's uid.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Case {
        const char* name;
        std::string folder;
        std::function<void(const std::string&)> plant;
        std::string reason;
    } cases[] = {
        {"a link to a fit folder", path("run/tarvello"),
         [&](const std::string& at) { ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0); }, "it is a link"},
        {"a file", path("run/tarvello"), [](const std::string& at) { std::ofstream(at) << "x"; },
         "it is not a folder"},
        {"another user's folder", path("run/tarvello"),
         [&](const std::string& at) {
             ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
             // Only root may give the folder away. For anyone else the case is skipped below,
             // before plant is called.
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(at.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
             }
         },
         "it belongs to user " + std::to_string(nobody->pw_uid)},
        {"shared as /var/lock is", path("run/tarvello"),
         [](const std::string& at) {
             ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
             ASSERT_EQ(chmod(at.c_str(), 01777), 0);
         },
         "others may write it"},
        {"writable by its group", path("run/tarvello"),
         [](const std::string& at) {
             ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
             ASSERT_EQ(chmod(at.c_str(), 0775), 0);
         },
         "others may write it"},
        {"in a missing folder", path("none/tarvello"), [](const std::string&) {}, "it cannot be made: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the case whose reason starts with "it belongs" needs root.
        if (geteuid() != 0 && c.reason.rfind("it belongs", 0) == 0) {
            std::cout << "skipped " << c.name << ": only root can make a folder another user's" << std::endl;
            continue;
        }
        // Set before spawn, which passes it to the daemon. The last case points into a folder none
        // that is never made.
        lockFolder = c.folder;
        c.plant(lockFolder);
        // Every refusal ends with 1 and names the folder and the reason. The missing-folder reason
        // is followed by the system's own error text, so only its start is matched.
        expectRefusedStart(1, "[FATAL] {fakesvc} <FakeService> deamonize: lock folder <" + lockFolder +
                                  "> refused: " + c.reason);
        // elsewhere stays empty, so the daemon made no lock through the link in the first case.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing is made through a link";
        // remove_all removes a planted link itself, not the folder it points to.
        std::filesystem::remove_all(path("run/tarvello"));
        // spawn appends to stderr and each case reads it, so it is removed between cases.
        std::filesystem::remove(path("stderr"));
    }
}

TEST_F(DaemonEntryTest, WhatAnotherUserPlantsInTheSharedLockFolderStopsNoDaemon)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: only root can plant files as nobody";
    // The shared folder as /var/lock is: every user may make files there.
    const std::string shared = path("lock");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    // Sticky and writable by everyone, so nobody can make files here while only their owner can
    // remove them.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string target = path("target");
    std::ofstream(target) << "keep";
    // Readable by other users. The test checks at the end that no start changed it.
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);

    struct Plant {
        const char* name;
        std::function<bool(const std::string&)> plant;
    } plants[] = {
        {"plain", [](const std::string& at) {
             // O_EXCL makes the plant fail, rather than reuse the file, if the name already
             // exists.
             const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             return fd >= 0 && write(fd, "1", 1) == 1;
         }},
        {"locked", [](const std::string& at) {
             const int fd = open(at.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             // Takes both an flock lock and a POSIX lock on the file. Both stay held because the
             // process pauses with the descriptor open.
             return fd >= 0 && flock(fd, LOCK_EX) == 0 && lockf(fd, F_LOCK, 0) == 0;
         }},
        {"a link", [&](const std::string& at) { return symlink(target.c_str(), at.c_str()) == 0; }},
        {"a folder", [](const std::string& at) { return mkdir(at.c_str(), 0777) == 0; }},
    };
    // Each of the three daemon names meets each of the four plants: twelve starts in all.
    for (const char* daemon : {"tavsvc", "haltsvc", "nimsvc"}) {
        for (const Plant& p : plants) {
            SCOPED_TRACE(std::string(daemon) + ", " + p.name);
            // The planted name is the daemon's own name, inside the shared folder.
            const std::string planted = shared + "/" + daemon;
            // Lives for this iteration only. Its destructor kills the planter, releasing its
            // locks, after the checks below.
            NobodysProcess nobody([&] { return p.plant(planted); });
            ASSERT_TRUE(nobody.planted());
            // So that servicePid finds this start and not the previous one.
            unlink(path("journal").c_str());

            // FAKE_DAEMON_AS picks the daemon's name. The start must still succeed, and the lock
            // must appear in the fixture's lock folder.
            EXPECT_TRUE(exitedWith(waitExit(spawn({}, {std::string("FAKE_DAEMON_AS=") + daemon})), 0));
            const pid_t service = servicePid();
            ASSERT_GT(service, 0) << errors();
            EXPECT_EQ(readFile(lockFolder + "/" + daemon), std::to_string(service));
            kill(service, SIGTERM);
            EXPECT_TRUE(exitedWith(waitExit(service), 0));

            struct stat status {};
            // lstat, so a planted link is examined itself rather than its target.
            ASSERT_EQ(lstat(planted.c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, getpwnam("nobody")->pw_uid) << "left as it was planted";
            // Removed because the next plant fails on an existing name.
            std::filesystem::remove(planted);
        }
    }
    EXPECT_EQ(readFile(target), "keep");
    // Checked once for all twelve starts, since spawn appends to one file.
    EXPECT_TRUE(errors().empty()) << errors();
}

TEST_F(DaemonEntryTest, AStartFailureEndsWith1)
{
    // Foreground mode, so the spawned process is the one that fails.
    const pid_t program = spawn({"--nodaemon"}, {"FAKE_DAEMON_START_FAILS=1"});
    EXPECT_TRUE(exitedWith(waitExit(program), 1));
    EXPECT_NE(log().find("[FATAL] {fakesvc} Library libtelva not loaded."), std::string::npos) << log();
    // There is no start line, only the exit, which is why servicePid is not called here: it would
    // wait out its whole limit.
    EXPECT_EQ(journal(), (std::vector<std::string>{"exit 1"}));
}

TEST_F(DaemonEntryTest, CtrlCStopsCleanlyAndASecondOneAtOnce)
{
    const pid_t first = spawn({"--nodaemon"});
    ASSERT_EQ(servicePid(), first);
    // A first SIGINT stops the service the same way SIGTERM does, and it exits 0.
    kill(first, SIGINT);
    EXPECT_TRUE(exitedWith(waitExit(first), 0));
    EXPECT_EQ(journal().back(), "exit 0");

    unlink(path("journal").c_str());
    // With FAKE_DAEMON_SLOW_STOP set, the service is still stopping when the second SIGINT comes.
    const pid_t slow = spawn({"--nodaemon"}, {"FAKE_DAEMON_SLOW_STOP=1"});
    ASSERT_EQ(servicePid(), slow);
    kill(slow, SIGINT);
    // Waits for the stop line, so the second SIGINT reaches a service already stopping rather than
    // one that has not yet handled the first.
    ASSERT_TRUE(waitUntil([&] { return journal().size() == 2; }));
    EXPECT_EQ(journal()[1], "stop");
    kill(slow, SIGINT);
    const int status = waitExit(slow);
    // The second SIGINT ends the process by that signal itself, with no exit code.
    EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
}

}  // namespace
