#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

namespace tarvello {

// A file the engine opened, held on to while the engine has it closed (from
// its start to its first cycle, say), so that it can later tell whether the
// path still names it. A path-only descriptor reads nothing and touches no
// lock of the file; it keeps the file's inode from being freed, so a file
// made at the path after a removal cannot be given the same identity.
class HeldFile {
public:
    // The device and inode number of a file.
    using Identity = std::pair<dev_t, ino_t>;

    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Holds the file the path names now, a link itself rather than its
    // target, in place of the one held before; nothing when there is none.
    void hold(const std::string& path);
    // Lets go of the file held.
    void release() noexcept;
    // The identity of the file held; none when none is.
    std::optional<Identity> identity() const;

private:
    int fDescriptor = -1;
};

}  // namespace tarvello
