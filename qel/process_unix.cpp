/*
 * Runs system programs from an argument vector and reaps children. runProcess() finds the program
 * in fixed system folders and spawns it with stdin and stderr on /dev/null and stdout into a pipe.
 * It reads the output until end of file or the deadline, then waits for the child. On a timeout,
 * overflowing output or a read error it kills and reaps the child. One deadline bounds both the
 * reading and the wait.
 */
#include "qel/process_unix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>

#include "qel/appguard.h"

extern char** environ;

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* SYSTEM_PROGRAM_FOLDERS[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                  "/usr/bin",        "/sbin",           "/bin"};

// A child starts with no signal blocked and every signal at its default
// action. A daemon blocks or ignores signals for its own threads (SIGTERM
// and SIGINT among them); a command inheriting that could not be stopped.
int cleanSignalAttributes(posix_spawnattr_t& attributes)
{
    // Once init succeeds, this function destroys the attributes on any later failure, so a caller
    // that gets an error has nothing to free.
    if (const int error = posix_spawnattr_init(&attributes)) {
        return error;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) {
        error = posix_spawnattr_setsigdefault(&attributes, &all);
    }
    if (error == 0) {
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (error != 0) {
        posix_spawnattr_destroy(&attributes);
    }
    return error;
}

// Starts the program file with argv, its standard output into outputFd:
// 0 or the error number.
int spawn(const std::string& path, const std::vector<std::string>& argv, int outputFd, pid_t& pid)
{
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (const int error = cleanSignalAttributes(attributes)) {
        return error;
    }
    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions)) {
        posix_spawnattr_destroy(&attributes);
        return error;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // outputFd is the pipe's write end opened with O_CLOEXEC. The dup2 copy on descriptor 1 does
    // not carry close-on-exec, while the original closes at exec.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

// Collects the output until the program closes it: 0, ETIMEDOUT at the
// deadline, EFBIG past the limit (the output cut there), or a read error.
int collectOutput(int fd, size_t limit, Clock::time_point deadline, std::string& output)
{
    char chunk[4096];
    for (;;) {
        // Rounded up, so 0.3 ms left becomes a 1 ms poll rather than a 0 that returns at once.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return ETIMEDOUT;
        }
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
        if (ready == 0) {
            return ETIMEDOUT;
        }
        // A poll error takes the got < 0 path, so EINTR from poll retries as well.
        const ssize_t got = ready < 0 ? -1 : read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        // Appends stop at limit. With limit 5000 and a first read of 4096 bytes, a second
        // 4096-byte read adds 904 bytes and returns EFBIG.
        const size_t room = limit - output.size();
        output.append(chunk, std::min(room, static_cast<size_t>(got)));
        if (static_cast<size_t>(got) > room) {
            return EFBIG;
        }
    }
}

// Kills the program, not yet reaped so its id is still its own, and reaps it.
void killAndReap(pid_t pid, int& status)
{
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int waitForChild(pid_t pid, Clock::time_point deadline, int& status)
{
    // Looks with WNOHANG, sleeping 1, 2, 4, 8, 16 and then 20 ms between looks, never past the
    // deadline. The first look comes before any deadline check, so a deadline already passed still
    // gets one try.
    for (milliseconds pause(1);; pause = std::min(pause * 2, milliseconds(20))) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return 0;
        }
        if (ended < 0 && errno != EINTR) {
            return errno;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    }
}

void reapWhenEnded(pid_t pid)
{
    try {
        // The detached thread blocks in waitpid for this one pid only, so it reaps no other child.
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this program ends.
    }
}

std::string systemProgramPath(const std::string& name)
{
    // A name with a slash is used as given, relative or absolute, without an access check.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    if (name.empty()) {
        return {};
    }
    for (const char* folder : SYSTEM_PROGRAM_FOLDERS) {
        const std::string candidate = std::string(folder) + '/' + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessLimits& limits)
{
    ProcessResult result;
    const std::string path = argv.empty() ? std::string() : systemProgramPath(argv.front());
    if (path.empty()) {
        result.error = ENOENT;
        return result;
    }
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of any program started meanwhile. The child gets the
    // write end only as its standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    const Clock::time_point deadline = Clock::now() + limits.timeout;
    pid_t pid = -1;
    result.error = spawn(path, argv, pipeFds[1], pid);
    // Closing this copy of the write end lets read() see end of file once the child and its
    // descendants close theirs.
    close(pipeFds[1]);
    if (result.error != 0) {
        close(pipeFds[0]);
        return result;
    }
    result.error = collectOutput(pipeFds[0], limits.outputLimit, deadline, result.output);
    close(pipeFds[0]);
    if (result.error == 0) {
        result.error = waitForChild(pid, deadline, result.status);
        // Only a wait timeout falls through to the kill. Output errors such as a timeout, EFBIG or
        // a read error reach it directly.
        if (result.error != ETIMEDOUT) {
            return result;
        }
    }
    killAndReap(pid, result.status);
    return result;
}

}  // namespace qel
