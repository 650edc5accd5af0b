#include "statefile.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello::simulator {

namespace {

// Closes the descriptor it owns.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fFd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    int get() const { return fFd; }

private:
    int fFd;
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

}  // namespace

StateFile::StateFile(std::string path) : fPath(std::move(path)) {}

SimulatedState StateFile::read() const
{
    // Not following a link and not blocking on a pipe: the checks below are
    // made on what was opened.
    const FileDescriptor file(::open(fPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

    const std::string text = readAll(file.get(), fPath, info.st_size);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text.data(), int(text.size())), &error);
    if (error.error != QJsonParseError::NoError)
        throw qel::SyntaxException(fPath + " does not parse: " + error.errorString().toStdString() + " at offset " +
                                   std::to_string(error.offset));
    if (!document.isObject())
        throw qel::DataFormatException(fPath + " does not hold a JSON object");
    try {
        return SimulatedState::fromJson(qel::JsonObject(document.object()));
    } catch (const qel::Exception& e) {
        throw qel::DataFormatException(fPath + ": " + e.getMessage());
    }
}

void StateFile::write(const SimulatedState& state) const
{
    struct stat old {};
    const mode_t mode = ::lstat(fPath.c_str(), &old) == 0 ? (old.st_mode & 0755) : 0644;
    std::string temporary = fPath + ".XXXXXX";
    const FileDescriptor file(::mkostemp(&temporary[0], O_CLOEXEC));
    if (file.get() < 0)
        throw qel::CreateFileException("Cannot write " + fPath + ": " + systemText());
    try {
        writeAll(file.get(), qel::JsonDocument(state.toJson()).toJson(true) + "\n", temporary);
        if (::fchmod(file.get(), mode) != 0 || ::rename(temporary.c_str(), fPath.c_str()) != 0)
            throw qel::WriteFileException("Cannot replace " + fPath + ": " + systemText());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

CommandJournal::CommandJournal(std::string path) : fPath(std::move(path)) {}

void CommandJournal::append(const qel::JsonObject& entry) const
{
    const FileDescriptor file(::open(fPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0)
        throw qel::OpenFileException("Cannot open " + fPath + ": " + systemText());
    // One write per line, so lines of concurrent writers never interleave.
    const std::string line = qel::JsonDocument(entry).toJson(false) + "\n";
    const ssize_t written = ::write(file.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size()))
        throw qel::WriteFileException("Cannot append to " + fPath + ": " + systemText());
}

}  // namespace tarvello::simulator
