#pragma once

#include <sys/utsname.h>

#include <string>
#include <vector>

// The machine as System sees it beyond its own process: the commands it runs,
// the kernel's names and the system files it reads and writes (power state,
// program path, release files). Programs always use the real machine; only
// code can replace it, which tests do so that power control never reaches
// the computer they run on.
namespace qel {

class SystemAccess {
public:
    virtual ~SystemAccess();

    // The real machine runs programs through runProcess (qel/process_unix.h):
    // argument vectors, no shell, system folders only, bounded waits.

    // Runs a program and waits up to 30 s for it: the raw wait status, or -1
    // with errno set when it cannot be run or outlives the wait (ETIMEDOUT).
    virtual int run(const std::vector<std::string>& argv) = 0;
    // The first line a program prints within 5 s (at most 1,023 bytes,
    // without the line feed); false when it prints nothing.
    virtual bool readFirstLine(const std::vector<std::string>& argv, std::string& line) = 0;
    // uname(): 0, or -1 with errno set.
    virtual int kernelNames(struct utsname& names) = 0;
    // Prefix of the system's absolute paths ("/sys/power/state", "/etc/issue").
    virtual std::string rootPath() const = 0;
};

// The machine in use: the real one unless replaced.
SystemAccess& systemAccess();
// Replaces the machine for System; null brings back the real one. The caller
// keeps ownership and restores it before the fake goes away.
void setSystemAccess(SystemAccess* access);

}  // namespace qel
