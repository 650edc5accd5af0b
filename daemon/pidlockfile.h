#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// A daemon's pid lock file: `<folder>/<name>`, holding the running
// instance's pid. The lock is an exclusive flock, which belongs to the open
// file and so passes to a child across fork: the starting process decides
// it and its child keeps it, so the starter sees whether the daemon runs.
namespace tarvello {

class PidLockFile {
public:
    enum class Result {
        Taken,    // this process holds it
        Held,     // another instance holds it
        Refused,  // the folder or the file is not fit for it, or cannot be had
    };

    // Makes the folder (0755) when it is missing, refuses it unless it is
    // this user's own folder that nobody else may write, then opens or makes
    // the file there, never through a link, and tries the lock without
    // waiting. A lock taken is emptied at once, so a second instance never
    // reads the pid of an earlier run as the one that holds it.
    static PidLockFile take(const std::string& folder, const std::string& name);

    Result result() const { return fResult; }
    const std::string& path() const { return fPath; }
    // Refused: why, naming the folder or the file.
    const std::string& reason() const { return fReason; }
    // Held: the pid the holder wrote, nothing while it has not written it yet.
    std::optional<long> holder() const { return fHolder; }

    // Taken: the file's content becomes `pid`. The descriptor stays open for
    // the process's life (and its child's): it is what holds the lock.
    void writePid(pid_t pid) const;

private:
    PidLockFile(Result result, std::string path) : fResult(result), fPath(std::move(path)) {}
    static PidLockFile refused(const std::string& path, const std::string& reason);

    Result fResult;
    std::string fPath;
    std::string fReason;
    std::optional<long> fHolder;
    int fFd = -1;
};

}  // namespace tarvello
