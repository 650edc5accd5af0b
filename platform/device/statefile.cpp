#include "statefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/filedescriptor.h"

namespace tarvello::simulator {

using qel::FileDescriptor;

namespace {

// File systems stamp times from a clock that advances in ticks: a few
// milliseconds on Linux's own, up to two seconds on others. A file rewritten
// within the tick of its last change keeps its time stamps, and keeps its
// stamp when its size stays; a file whose last change lies further back than
// this gets a new stamp from any later change.
constexpr long long kTimeStampTickNs = 2'000'000'000;

long long nanoseconds(const timespec& time)
{
    return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
}

// A new empty file beside `path` under a name of its own, removed again
// unless kept.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& path) : fPath(path + ".XXXXXX"), fFile(::mkostemp(&fPath[0], O_CLOEXEC))
    {
        if (fFile.get() < 0)
            throw qel::CreateFileException("Cannot create a file beside " + path + ": " + std::strerror(errno));
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (!fKept)
            ::unlink(fPath.c_str());
    }

    int fd() const { return fFile.get(); }
    const std::string& path() const { return fPath; }
    void keep() { fKept = true; }

private:
    std::string fPath;
    FileDescriptor fFile;
    bool fKept = false;
};

std::string systemText()
{
    return std::strerror(errno);
}

void writeAll(int fd, const std::string& text, const std::string& path)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw qel::WriteFileException("Cannot write " + path + ": " + systemText());
        done += static_cast<size_t>(written);
    }
}

// Why the file must not be taken, or the empty text.
std::string distrust(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return "belongs to another user";
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return "is writable by group or others";
    return {};
}

std::string readAll(int fd, const std::string& path, long size)
{
    std::string text(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, &text[done], text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw qel::ReadFileException("Cannot read " + path + ": " + systemText());
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    text.resize(done);
    return text;
}

// Opens a file to read without following a link or waiting on a pipe: the
// checks are made on what was opened.
int openToRead(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Whether `path` names the very file `content` was read from, holding the
// same bytes still.
bool holds(const std::string& path, const FileContent& content)
{
    const FileDescriptor file(openToRead(path));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        return false;
    return info.st_dev == content.stamp.device && info.st_ino == content.stamp.inode &&
           info.st_size == content.stamp.size && readAll(file.get(), path, info.st_size) == content.text;
}

// Gives the file `file` the name `path` when that names no file yet; false
// when it does. A link, unlike a rename, never replaces what is there.
bool placeIfFree(const TemporaryFile& file, const std::string& path)
{
    if (::link(file.path().c_str(), path.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throw qel::WriteFileException("Cannot replace " + path + ": " + systemText());
}

// Puts a file moved aside back at its path. When a newer file took the path
// meanwhile, the one moved aside is superseded and goes; one that can be
// neither put back nor let go stays under its temporary name.
void putBack(TemporaryFile& aside, const std::string& path)
{
    try {
        placeIfFree(aside, path);
    } catch (const qel::Exception& e) {
        aside.keep();
        throw qel::WriteFileException(e.getMessage() + "; the file is kept as " + aside.path());
    }
}

}  // namespace

FileStamp::FileStamp(const struct stat& info)
    : device(info.st_dev),
      inode(info.st_ino),
      size(info.st_size),
      mode(info.st_mode),
      owner(info.st_uid),
      modified(info.st_mtim),
      changed(info.st_ctim)
{
}

bool FileStamp::operator==(const FileStamp& other) const
{
    return error == other.error && device == other.device && inode == other.inode && size == other.size &&
           mode == other.mode && owner == other.owner && nanoseconds(modified) == nanoseconds(other.modified) &&
           nanoseconds(changed) == nanoseconds(other.changed);
}

StateFile::StateFile(std::string path) : fPath(std::move(path)) {}

std::optional<FileStamp> StateFile::settledStamp() const
{
    // The clock is read first: a change after it can only get a later stamp.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat info {};
    if (::lstat(fPath.c_str(), &info) != 0)
        return FileStamp(errno);
    const FileStamp stamp(info);
    if (nanoseconds(now) - nanoseconds(stamp.changed) < kTimeStampTickNs)
        return std::nullopt;
    return stamp;
}

FileContent StateFile::read() const
{
    const FileDescriptor file(openToRead(fPath));
    if (file.get() < 0)
        throw qel::OpenFileException("Cannot open " + fPath + ": " + systemText());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw qel::ReadFileException("Cannot read " + fPath + ": " + systemText());
    const std::string reason = distrust(info);
    if (!reason.empty())
        throw qel::NoPermissionException(fPath + " " + reason + "; it can order a shutdown, so it is not used");
    if (info.st_size > MAX_SIZE)
        throw qel::DataFormatException(fPath + " is larger than " + std::to_string(MAX_SIZE) + " bytes");
    return {FileStamp(info), readAll(file.get(), fPath, info.st_size)};
}

SimulatedState StateFile::parse(const std::string& text) const
{
    try {
        return SimulatedState::fromText(text);
    } catch (const qel::SyntaxException& e) {
        throw qel::SyntaxException(fPath + " " + e.getMessage());
    } catch (const qel::Exception& e) {
        throw qel::DataFormatException(fPath + ": " + e.getMessage());
    }
}

bool StateFile::replace(const std::string& text, const FileContent& basis) const
{
    TemporaryFile replacement(fPath);
    writeAll(replacement.fd(), text, replacement.path());
    if (::fchmod(replacement.fd(), basis.stamp.mode & 0755) != 0)
        throw qel::WriteFileException("Cannot write " + replacement.path() + ": " + systemText());

    // No call replaces a file only if it is still a given one. So the file
    // is moved aside first: a rename moves whatever is there, destroying
    // nothing that lands meanwhile, and what was moved can be compared with
    // what was read at leisure. The path names no file for that moment.
    TemporaryFile aside(fPath);
    if (::rename(fPath.c_str(), aside.path().c_str()) != 0) {
        if (errno == ENOENT)
            return false;
        throw qel::WriteFileException("Cannot replace " + fPath + ": " + systemText());
    }
    bool replaced = false;
    try {
        replaced = holds(aside.path(), basis) && placeIfFree(replacement, fPath);
    } catch (const qel::Exception&) {
        putBack(aside, fPath);
        throw;
    }
    // Someone's newer file goes back where it was, unless an even newer one
    // took the path meanwhile.
    if (!replaced)
        putBack(aside, fPath);
    return replaced;
}

CommandJournal::CommandJournal(std::string path) : fPath(std::move(path)) {}

void CommandJournal::append(const qel::JsonObject& entry) const
{
    // Not following a link and not waiting for a reader of a pipe: anything
    // but a regular file is refused.
    const FileDescriptor file(
        ::open(fPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    // A pipe without a reader (or a socket) cannot be opened so.
    if (file.get() < 0 && errno == ENXIO)
        throw qel::FileAccessDeniedException(fPath + " is not a regular file");
    if (file.get() < 0)
        throw qel::OpenFileException("Cannot open " + fPath + ": " + systemText());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw qel::WriteFileException("Cannot append to " + fPath + ": " + systemText());
    if (!S_ISREG(info.st_mode))
        throw qel::FileAccessDeniedException(fPath + " is not a regular file");
    // One write per line, so lines of concurrent writers never interleave.
    const std::string line = qel::JsonDocument(entry).toJson(false) + "\n";
    const ssize_t written = ::write(file.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size()))
        throw qel::WriteFileException("Cannot append to " + fPath + ": " + systemText());
}

}  // namespace tarvello::simulator
