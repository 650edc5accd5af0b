#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A program a test started, known by its process id only: it is signalled
// and ended by that id (SIGTERM, then SIGKILL after a bounded wait), never by
// its name, and always reaped.
class SpawnedProcess {
public:
    // Starts argv[0] (a path) with argv and the test's environment plus
    // `environment` ("NAME=value"); standard output and error are appended
    // to `outputFile`, or go to the null device when it is empty. Throws
    // std::runtime_error when the program cannot be started.
    explicit SpawnedProcess(const std::vector<std::string>& argv, const std::string& outputFile = "",
                            const std::vector<std::string>& environment = {});
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;
    // Ends it, if it still runs.
    ~SpawnedProcess();

    pid_t pid() const { return fPid; }
    bool running();
    // The wait status once it ended within `limit`; -1 while it still runs.
    int waitExit(std::chrono::milliseconds limit);
    // SIGTERM, up to `limit` for it to end, then SIGKILL; the wait status.
    int terminate(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // SIGKILL at once; the wait status.
    int kill();
    // Any other signal (SIGSTOP, SIGCONT), while it runs.
    void signal(int number);

private:
    pid_t fPid = -1;
    bool fReaped = false;
    int fStatus = -1;
};
