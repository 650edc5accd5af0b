#include "qel/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/process_unix.h"
#include "qel/system.h"

extern char** environ;

namespace qel {

namespace {

constexpr const char* SHELL = "/bin/sh";
// Longer than any caller waits, and short enough for the deadline to stay
// within the monotonic clock's range.
constexpr unsigned long LONGEST_WAIT_MS = 10UL * 365 * 24 * 3600 * 1000;

// Everything the child uses, made before the fork: in a program with several
// threads the child may make only async-signal-safe calls until it runs the
// shell.
struct ShellLaunch {
    ShellLaunch(const char* cmdline, bool newSession) : newSession(newSession)
    {
        struct rlimit files {};
        descriptorLimit = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                              ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, INT_MAX))
                              : 65536;
        argv[0] = "sh";
        argv[1] = "-c";
        argv[2] = cmdline;
        argv[3] = nullptr;
    }

    const char* argv[4];
    char** const envp = environ;
    const bool newSession;
    // Where closing descriptors one by one ends when the kernel cannot close
    // a range.
    int descriptorLimit;
};

[[noreturn]] void becomeShell(const ShellLaunch& launch) noexcept
{
    if (launch.newSession) {
        setsid();
    }
    // Handlers and ignored signals of this program are not the command's.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        sigaction(signal, &byDefault, nullptr);
    }
    if (close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < launch.descriptorLimit; ++fd) {
            close(fd);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(SHELL, const_cast<char* const*>(launch.argv), launch.envp);
    _exit(127);
}

pid_t startShell(const char* cmdline, int newSession)
{
    if (!cmdline || !*cmdline) {
        throw InvalidArgumentException("Empty \"cmdline\" argument.");
    }
    const ShellLaunch launch(cmdline, newSession == 1);
    // Every signal stays blocked across the fork, so that no handler of this
    // program runs in the child before the child has set the defaults.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = fork();
    if (pid == 0) {
        becomeShell(launch);
    }
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        throw SystemException("Error in fork(): " + System::getOSErrorMessage(error));
    }
    return pid;
}

}  // namespace

Process::Process() = default;
Process::~Process() = default;

void Process::createNew(const char* cmdline, int newSession)
{
    reapWhenEnded(startShell(cmdline, newSession));
}

void Process::createNew(const char* cmdline)
{
    createNew(cmdline, 0);
}

void Process::createNew(const std::string& cmdline)
{
    createNew(cmdline.c_str(), 0);
}

void Process::createNew(const std::string& cmdline, int newSession)
{
    createNew(cmdline.c_str(), newSession);
}

int Process::createNewAndWait(const char* cmdline, int newSession, unsigned long timeoutMs)
{
    const pid_t pid = startShell(cmdline, newSession);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(timeoutMs, LONGEST_WAIT_MS));
    int status = 0;
    const int error = waitForChild(pid, deadline, status);
    if (error == ETIMEDOUT) {
        reapWhenEnded(pid);
        return -1;
    }
    if (error != 0) {
        throw SystemException("Error in waitpid(): " + System::getOSErrorMessage(error));
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

int Process::createNewAndWait(const char* cmdline, unsigned long timeoutMs)
{
    return createNewAndWait(cmdline, 0, timeoutMs);
}

int Process::createNewAndWait(const std::string& cmdline, unsigned long timeoutMs)
{
    return createNewAndWait(cmdline.c_str(), 0, timeoutMs);
}

int Process::createNewAndWait(const std::string& cmdline, int newSession, unsigned long timeoutMs)
{
    return createNewAndWait(cmdline.c_str(), newSession, timeoutMs);
}

}  // namespace qel
