#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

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

// The state file of the simulated devices. Its content can make the engine
// shut a UPS and the computer down, so only a regular file that belongs to
// this process's user or to root and that neither group nor others may
// write is ever taken.
class StateFile {
public:
    static constexpr long MAX_SIZE = 1024 * 1024;

    explicit StateFile(std::string path);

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
    // with the same bytes. False, with nothing changed, when someone replaced
    // or rewrote the file since: an edit is never undone.
    bool replace(const std::string& text, const FileContent& basis) const;
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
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
