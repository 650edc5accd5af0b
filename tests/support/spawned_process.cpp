/*
 * Starts a program by path with posix_spawn, with standard input from the null device and output
 * and error appended to one file, then follows it by process id alone. Each other method goes
 * through running(), which polls waitpid without blocking and records the wait status once, so the
 * child is reaped a single time and not signalled afterwards. terminate() escalates to kill(), and
 * the destructor calls terminate().
 */
#include "support/spawned_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// The pointers point into the strings of `texts`, which must stay alive and unchanged while the
// list is used; the final null ends argv or the environment.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    for (std::string& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                               const std::vector<std::string>& environment)
{
    if (argv.empty())
        throw std::runtime_error("SpawnedProcess: no program");
    std::vector<std::string> arguments = argv;
    // Given entries come before the inherited ones, so a name set in both appears twice, the given
    // value first.
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry; ++entry)
        variables.emplace_back(*entry);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = outputFile.empty() ? "/dev/null" : outputFile;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The two temporary lists live until this full statement ends, so they are still valid inside
    // posix_spawn, which returns an error number instead of setting errno.
    const int error = posix_spawn(&fPid, arguments[0].c_str(), &actions, nullptr, pointers(arguments).data(),
                                  pointers(variables).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("SpawnedProcess: cannot start " + arguments[0] + ": " + std::strerror(error));
}

SpawnedProcess::~SpawnedProcess()
{
    terminate();
}

bool SpawnedProcess::running()
{
    // fReaped stops waitpid from being called again for a process already collected.
    if (!fReaped && waitpid(fPid, &fStatus, WNOHANG) == fPid)
        fReaped = true;
    return !fReaped;
}

int SpawnedProcess::waitExit(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fStatus;
}

int SpawnedProcess::terminate(std::chrono::milliseconds limit)
{
    if (!running())
        return fStatus;
    ::kill(fPid, SIGTERM);
    // A stopped program never sees SIGTERM.
    ::kill(fPid, SIGCONT);
    if (waitExit(limit) != -1)
        return fStatus;
    return kill();
}

int SpawnedProcess::kill()
{
    if (!running())
        return fStatus;
    ::kill(fPid, SIGKILL);
    waitpid(fPid, &fStatus, 0);
    fReaped = true;
    return fStatus;
}

void SpawnedProcess::signal(int number)
{
    if (running())
        ::kill(fPid, number);
}
