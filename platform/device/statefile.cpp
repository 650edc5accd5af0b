#include "statefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// The rounds a write-back gives the files that keep taking the path from
// each other before it leaves them be.
constexpr int kPutBackRounds = 8;
// The characters mkostemp puts in place of its six X.
constexpr size_t kUniqueLength = 6;

// A new empty file named `prefix` and six characters of its own, removed
// again unless kept: whatever file the name gives by then.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& prefix)
        : fPath(prefix + std::string(kUniqueLength, 'X')), fFile(::mkostemp(&fPath[0], O_CLOEXEC))
    {
        if (fFile.get() < 0)
            throw qel::CreateFileException("Cannot create " + prefix + "...: " + std::strerror(errno));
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

// Which file a path or a descriptor names, whatever it holds.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

std::optional<FileId> fileAt(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

std::optional<FileId> fileOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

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

// Reads a regular file from its start, however much was read of it before.
std::string readAll(int fd, const std::string& path, long size)
{
    std::string text(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::pread(fd, &text[done], text.size() - done, static_cast<off_t>(done));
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

// Whether the open file is the very one `content` was read from, holding the
// same bytes still.
bool holds(int fd, const std::string& path, const FileContent& content)
{
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return false;
    return info.st_dev == content.stamp.device && info.st_ino == content.stamp.inode &&
           info.st_size == content.stamp.size && readAll(fd, path, info.st_size) == content.text;
}

// Puts the file that came out of an exchange back at the path, which
// `placed` took in its stead. When someone replaced `placed` meanwhile,
// their newer file comes out in turn and goes back the same way; the file
// that comes out as it was placed goes with the temporary name.
void putBack(const NameExchange& exchange, TemporaryFile& cameOut, const std::string& path,
             std::optional<FileId> placed)
{
    const std::string kept =
        "; the file taken out of it is kept as " + cameOut.path() + " until the driver starts again";
    for (int round = 0; round < kPutBackRounds; ++round) {
        const std::optional<FileId> returning = fileAt(cameOut.path());
        if (exchange(cameOut.path(), path) != 0) {
            cameOut.keep();
            throw qel::WriteFileException("Cannot put " + path + " back: " + systemText() + kept);
        }
        if (fileAt(cameOut.path()) == placed)
            return;
        placed = returning;
    }
    cameOut.keep();
    throw qel::WriteFileException(path + " keeps being replaced" + kept);
}

// Whether `name` is `start` and the six characters mkostemp adds.
bool isTemporaryName(const std::string& name, const std::string& start)
{
    return name.size() == start.size() + kUniqueLength && name.compare(0, start.size(), start) == 0 &&
           std::all_of(name.begin() + start.size(), name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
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

int exchangeNames(const std::string& one, const std::string& other)
{
    return ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
}

StateFile::StateFile(std::string path, NameExchange exchange) : fPath(std::move(path)), fExchange(std::move(exchange))
{
    const size_t nameStart = fPath.rfind('/') + 1;  // 0 without a folder
    fFolder = fPath.substr(0, nameStart);
    fTemporaryName = fFolder + "." + fPath.substr(nameStart) + ".write-back-";
}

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
    TemporaryFile replacement(fTemporaryName);
    writeAll(replacement.fd(), text, replacement.path());
    if (::fchmod(replacement.fd(), basis.stamp.mode & 0755) != 0)
        throw qel::WriteFileException("Cannot write " + replacement.path() + ": " + systemText());

    // No call replaces a file only if it is still a given one. So the file
    // at the path is compared with what was read, then exchanged with the
    // new one, and what came out is compared again: someone's file that
    // took the path meanwhile goes back. The path names a whole file at
    // every moment. The file compared stays open, so that no other file can
    // take its inode number meanwhile.
    const FileDescriptor current(openToRead(fPath));
    if (!holds(current.get(), fPath, basis))
        return false;
    if (fExchange(replacement.path(), fPath) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            throw qel::WriteFileException("Cannot replace " + fPath + ": " + systemText());
        // The file system cannot exchange two files: the new one is renamed
        // over the one compared.
        if (::rename(replacement.path().c_str(), fPath.c_str()) != 0)
            throw qel::WriteFileException("Cannot replace " + fPath + ": " + systemText());
        return true;
    }
    // What came out has the replacement's name now, and goes with it.
    if (fileAt(replacement.path()) == fileOf(current.get()) && holds(current.get(), fPath, basis))
        return true;
    putBack(fExchange, replacement, fPath, fileOf(replacement.fd()));
    return false;
}

std::vector<std::string> StateFile::removeLeftovers() const
{
    std::vector<std::string> removed;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(fFolder.empty() ? "." : fFolder.c_str()), ::closedir);
    if (!folder)
        return removed;
    const std::string start = fTemporaryName.substr(fFolder.size());
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name, start))
            continue;
        const std::string path = fFolder + name;
        if (::unlink(path.c_str()) == 0)
            removed.push_back(path);
        else if (errno != ENOENT)
            throw qel::WriteFileException("Cannot remove " + path + ": " + systemText());
    }
    return removed;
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
