#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Running another program, for what only a system tool can tell or do. There
// is one way for all of qel: an argument vector and no shell, so no text in an
// argument is ever interpreted; input and error output on the null device; a
// bounded wait and a bounded output. A program named without a folder is
// looked up in the system's own folders only, never along PATH: the
// environment of a daemon running as root never chooses what it starts.
namespace qel {

struct ProcessLimits {
    // From the start to the end of the program; a program still running then
    // is killed.
    std::chrono::milliseconds timeout{5000};
    // Bytes of standard output kept; a program that writes more is killed.
    size_t outputLimit = size_t{1} << 20;
};

struct ProcessResult {
    // 0 when the program ran to its end. Otherwise why not: the error of
    // starting it (ENOENT when there is no such program), ETIMEDOUT or EFBIG
    // when it overran the time or the output limit, or the error of reading
    // its output or waiting for it.
    int error = 0;
    // The raw wait status once the program has ended, also when it was killed;
    // -1 when it never ran or could not be waited for.
    int status = -1;
    // Its whole standard output up to the limit, also when it failed.
    std::string output;
};

// Runs argv[0] with argv and waits for it within the limits. Only that child
// is ever killed, by its process id, before it is reaped.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessLimits& limits = {});

// Waits for a child of this process to end, looking in growing steps up to
// the deadline on the monotonic clock, and reaps it: 0 with its raw wait
// status, ETIMEDOUT when it is still running at the deadline (it is then
// neither signalled nor reaped; a deadline already passed looks once), or the
// error of waiting.
int waitForChild(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status);

// Reaps the child whenever it ends, on a thread of its own: a child nobody
// waits for any more leaves no zombie behind.
void reapWhenEnded(pid_t pid);

// The file a program name runs: a name with a '/' as given, else the first
// executable of that name in the system folders; empty when there is none.
std::string systemProgramPath(const std::string& name);

}  // namespace qel
