#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A program an end-to-end test starts from its install directory, with this
// process's environment, and ends by its own process id only.
namespace sandbox {

class StartedProgram {
public:
    // Output and error output go to `outputFile`.
    StartedProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& outputFile)
    {
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int error = posix_spawn(&fPid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            throw std::runtime_error("sandbox: cannot start " + program);
        }
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    ~StartedProgram() { stop(); }

    pid_t pid() const { return fPid; }

    // Its wait status once it has ended within `limit`; none while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!fStatus) {
            int status = 0;
            if (waitpid(fPid, &status, WNOHANG) == fPid) {
                fStatus = status;
            } else if (std::chrono::steady_clock::now() > end) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return fStatus;
    }

    // SIGTERM, and SIGKILL when it has not ended within `limit`: its wait
    // status.
    int stop(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (!fStatus) {
            ::kill(fPid, SIGTERM);
            // A stopped program sees SIGTERM only once it runs again.
            ::kill(fPid, SIGCONT);
            if (!waitForExit(limit))
                return kill();
        }
        return *fStatus;
    }

    // SIGKILL at once, as a crash ends it: its wait status.
    int kill()
    {
        if (!fStatus) {
            ::kill(fPid, SIGKILL);
            int status = 0;
            waitpid(fPid, &status, 0);
            fStatus = status;
        }
        return *fStatus;
    }

    // Another signal (SIGSTOP, SIGCONT) while it has not ended.
    void signal(int number)
    {
        if (!waitForExit(std::chrono::milliseconds(0)))
            ::kill(fPid, number);
    }

private:
    pid_t fPid = -1;
    std::optional<int> fStatus;
};

}  // namespace sandbox
