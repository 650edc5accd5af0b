#pragma once

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simulatedstate.h"

namespace tarvello::simulator {

// What stat says of the file a path names: which file it is, its size, mode
// and owner, and when its content and its inode last changed, to the
// nanosecond. A path that names no file has the error number instead.
struct FileStamp {
    FileStamp() = default;
    explicit FileStamp(int failure) : error(failure) {}
    explicit FileStamp(const struct stat& info);

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }

    int error = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    timespec modified{};
    timespec changed{};
};

// The bytes of the state file and the stamp of the file they came from.
struct FileContent {
    FileStamp stamp;
    std::string text;
};

// Swaps the files two paths name, at once: 0, or -1 with errno, EINVAL or
// ENOSYS where the file system or the kernel cannot.
using NameExchange = std::function<int(const std::string& one, const std::string& other)>;
int exchangeNames(const std::string& one, const std::string& other);

// The state file of the simulated devices. Its content can make the engine
// shut a UPS and the computer down, so only a regular file that belongs to
// this process's user or to root and that neither group nor others may
// write is ever taken.
//
// A write-back keeps a whole file at the path at every moment, so that a
// host killed at any point leaves the state before it or the one it wrote.
// Its temporary files lie beside the state file under names of their own
// (for devices.json ".devices.json.write-back-" and six letters or digits),
// which no one else gives a file.
class StateFile {
public:
    static constexpr long MAX_SIZE = 1024 * 1024;

    explicit StateFile(std::string path, NameExchange exchange = exchangeNames);

    // The stamp of the file at the path, without opening it; none while the
    // file changed too recently for its time stamps to tell a rewrite that
    // follows at once (same size, same clock tick) apart.
    std::optional<FileStamp> settledStamp() const;
    // Throws a qel exception that says why the file is not taken.
    FileContent read() const;
    // The state the text describes; throws a SyntaxException for a text that
    // is no JSON and a DataFormatException for a description that is wrong.
    SimulatedState parse(const std::string& text) const;
    // Puts `text` in place of the file, at once and with the file's
    // permissions, when the path still names the file `basis` was read from
    // with the same bytes. False, with that file left in place, when someone
    // replaced or rewrote it since: an edit is never undone. Where the file
    // system cannot exchange two files, the new one is renamed over the old
    // after the check, and an edit landing between the two is lost.
    bool replace(const std::string& text, const FileContent& basis) const;
    // Removes the temporary files of write-backs that never ended (their
    // host was killed) and gives their paths. None is ever taken back: each
    // holds a state that was never put in place, or one that was replaced.
    // Throws a qel exception naming a file that cannot be removed.
    std::vector<std::string> removeLeftovers() const;
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
    std::string fFolder;
    // The start of every temporary file's name.
    std::string fTemporaryName;
    NameExchange fExchange;
};

// Appends one line per command: a compact JSON object.
class CommandJournal {
public:
    explicit CommandJournal(std::string path);

    // Throws a qel exception when the line cannot be appended; never waits
    // for a reader of a pipe.
    void append(const qel::JsonObject& entry) const;
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
};

}  // namespace tarvello::simulator
