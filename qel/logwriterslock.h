#pragma once

#include <chrono>
#include <string>

namespace qel {

// The lock the writers of the log files of one folder take for a line, so
// that the size check, the move aside and the append happen as one step:
// a file in the folder that the writer makes for itself (FILE_NAME, 0600),
// opened for writing without following a link, and used only while it is a
// plain file of this process's user that no one else may open. The folder
// itself, or a log file anyone may read, would let any user of the computer
// hold every writer.
//
// Nothing waits on it for long: a writer that cannot have it within WAIT
// goes on without it, and once it was found held, later lines of this
// library try it once and go on without waiting until they find it free
// again. A program of another user, which cannot open the file, never has
// it. Without the lock a line is still appended, but the file is not
// checked or moved.
//
// The threads of one library take their turns in the process first, so that
// they queue for the file's lock instead of polling for it.
class LogWritersLock {
public:
    static constexpr const char* FILE_NAME = ".writers.lock";
    static constexpr std::chrono::milliseconds WAIT{250};

    // Takes the lock of the folder's writers; a line may be appended either way.
    explicit LogWritersLock(const std::string& directory);
    ~LogWritersLock();
    LogWritersLock(const LogWritersLock&) = delete;
    LogWritersLock& operator=(const LogWritersLock&) = delete;

    // Whether it is held: only then may the file be checked and moved.
    bool held() const { return fFd >= 0; }

    // What the threads of this library share about one folder's lock.
    class Folder;

private:
    // The lock's file, opened when it is fit to be the lock; -1 otherwise.
    static int openFile(const std::string& path);
    // Takes the file's lock by the deadline, trying at least once.
    static bool lockBy(int fd, std::chrono::steady_clock::time_point deadline);

    // The folder whose turn this thread has, while it has it.
    Folder* fTurn = nullptr;
    int fFd = -1;
};

}  // namespace qel
