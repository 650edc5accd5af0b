#include "engine/heldfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qel/appguard.h"

namespace tarvello {

HeldFile::~HeldFile()
{
    release();
}

void HeldFile::hold(const std::string& path)
{
    release();
    fDescriptor = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void HeldFile::release() noexcept
{
    // Closing a path-only descriptor leaves the locks that SQLite holds on
    // the same file in place, unlike closing any other descriptor of it.
    if (fDescriptor >= 0)
        ::close(fDescriptor);
    fDescriptor = -1;
}

std::optional<HeldFile::Identity> HeldFile::identity() const
{
    struct stat status;
    if (fDescriptor < 0 || ::fstat(fDescriptor, &status) != 0)
        return std::nullopt;
    return Identity(status.st_dev, status.st_ino);
}

}  // namespace tarvello
