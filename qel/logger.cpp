#include "qel/logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <vector>

#include <QString>

#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/logwriterslock.h"
#include "qel/string.h"

namespace qel {

namespace {

const char* const LEVEL_WORDS[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
constexpr int LEVEL_COUNT = sizeof(LEVEL_WORDS) / sizeof(LEVEL_WORDS[0]);

// The registry of this library. Every lookup may come from any thread.
class Registry {
public:
    Logger* get(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(fLock);
        const auto found = fEntries.find(name);
        if (found != fEntries.end())
            return found->second;
        fMade.push_back(std::make_unique<Logger>(name));
        return fEntries[name] = fMade.back().get();
    }

    Logger* set(const std::string& name, Logger* logger)
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fEntries[name] = logger;
    }

    std::map<std::string, Logger*> snapshot() const
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fEntries;
    }

private:
    mutable std::mutex fLock;
    std::map<std::string, Logger*> fEntries;
    // The loggers made here, whatever entry now holds them.
    std::vector<std::unique_ptr<Logger>> fMade;
};

// Defined here only, so each library that links qel has its own registry.
// Built before and destroyed after every other static object of the library,
// so static constructors and destructors can log.
Registry registry __attribute__((init_priority(101)));

std::string timeStamp(long long now)
{
    return DateTime::dateTimeToStr(now, "dd-MM-yyyy hh:mm:ss.zzz");
}

std::string formatLine(const std::string& stamp, LogLevel level, const std::string& name, const char* text)
{
    // Filled in one pass: a place marker inside the name or the text stays as it is.
    return "[" + stamp + "] [" + LoggerWriter::levelToStr(level) + "] {" + name + "} " + text + "\n";
}

// The file's name without its extension: the stem of every name it is moved
// aside to. Only the file name's own extension goes, so the file stays in
// its directory.
std::string movedAsideStem(const std::string& path)
{
    const std::string::size_type nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const std::string::size_type dot = path.rfind('.');
    return dot != std::string::npos && dot >= nameStart ? path.substr(0, dot) : path;
}

// The stem with the date and time of the move; the second and later moves
// within one second add a number ("_2"), so a file never grows past its
// limit for want of a free name.
std::string movedAsideName(const std::string& path, long long now, int sequence)
{
    return movedAsideStem(path) + "_" + DateTime::dateTimeToStr(now, "dd_MM_yy") + "__" +
           DateTime::dateTimeToStr(now, "hh_mm_ss") + (sequence > 1 ? "_" + std::to_string(sequence) : "") + ".log";
}

// Whether a directory entry is a file moved aside from a log whose stem's
// file name is `stem`: stem_dd_MM_yy__hh_mm_ss.log, perhaps with "_N".
bool isMovedAsideName(const std::string& name, const std::string& stem)
{
    static const std::string SHAPE = "_00_00_00__00_00_00";
    static const std::string EXTENSION = ".log";
    if (name.size() < stem.size() + SHAPE.size() + EXTENSION.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - EXTENSION.size(), EXTENSION.size(), EXTENSION) != 0)
        return false;
    const std::string rest = name.substr(stem.size(), name.size() - stem.size() - EXTENSION.size());
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(rest[i])) != 0;
        if (SHAPE[i] == '0' ? !digit : rest[i] != '_')
            return false;
    }
    if (rest.size() == SHAPE.size())
        return true;
    return rest[SHAPE.size()] == '_' && rest.size() > SHAPE.size() + 1 &&
           std::all_of(rest.begin() + SHAPE.size() + 1, rest.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string directoryOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

long long fileSize(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

// Renames without ever replacing an existing file.
bool moveWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: a hard link fails on an existing name.
    return ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Deletes the oldest files moved aside from the log at `path` beyond
// LoggerWriter::MAX_MOVED_FILES, so one log's files stay within a known total.
void deleteOldestMovedFiles(const std::string& path)
{
    const std::string directory = directoryOf(path);
    const std::string stemPath = movedAsideStem(path);
    const std::string stem = stemPath.substr(stemPath.rfind('/') == std::string::npos ? 0 : stemPath.rfind('/') + 1);
    DIR* listing = ::opendir(directory.c_str());
    if (!listing)
        return;
    // Oldest first: by the time of the last line, then by name.
    std::vector<std::pair<std::pair<long long, long long>, std::string>> moved;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat status;
        const std::string file = directory + "/" + name;
        if (isMovedAsideName(name, stem) && ::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            moved.push_back({{status.st_mtim.tv_sec, status.st_mtim.tv_nsec}, file});
    }
    ::closedir(listing);
    if (moved.size() <= static_cast<std::size_t>(LoggerWriter::MAX_MOVED_FILES))
        return;
    std::sort(moved.begin(), moved.end());
    for (std::size_t i = 0; i < moved.size() - LoggerWriter::MAX_MOVED_FILES; ++i)
        ::unlink(moved[i].second.c_str());
}

// Moves the full file aside under the first free name of this second; the
// moved name, or empty when no move succeeded.
std::string moveAside(const std::string& path)
{
    const long long now = DateTime::now();
    for (int sequence = 1; sequence <= LoggerWriter::MAX_MOVES_PER_SECOND; ++sequence) {
        const std::string candidate = movedAsideName(path, now, sequence);
        if (moveWithoutReplacing(path, candidate)) {
            deleteOldestMovedFiles(path);
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

void appendToFile(const std::string& path, LogLevel level, const std::string& name, const char* text)
{
    // Without the writers' lock the line is only appended: a file checked and
    // moved by two writers at once could lose lines or be moved twice.
    const LogWritersLock lock(directoryOf(path));
    const std::string movedTo =
        lock.held() && fileSize(path) >= LoggerWriter::MAX_FILE_SIZE ? moveAside(path) : std::string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string stamp = timeStamp(DateTime::now());
    std::string lines;
    if (!movedTo.empty())
        lines = stamp + " - Previous log " + movedTo + "\n";
    lines += formatLine(stamp, level, name, text);
    writeAll(fd, QString::fromStdString(lines).toLocal8Bit());
    ::close(fd);
}

}  // namespace

std::string loggableText(const std::string& text, std::size_t limit)
{
    static const char HEX[] = "0123456789abcdef";
    std::string line;
    std::size_t used = 0;
    for (; used < text.size() && line.size() < limit; ++used) {
        const unsigned char byte = static_cast<unsigned char>(text[used]);
        if (byte == '\\') {
            line += "\\\\";
        } else if (byte < 0x20 || byte > 0x7e) {
            line += "\\x";
            line += HEX[byte >> 4];
            line += HEX[byte & 0x0f];
        } else {
            line += static_cast<char>(byte);
        }
    }
    if (used < text.size())
        line += "... (cut, " + std::to_string(text.size()) + " bytes)";
    return line;
}

LoggerConfig::LoggerConfig(const std::string& name, LogLevel level, LogOutput output)
    : name(name), level(level), output(output)
{
}

LoggerWriter::LoggerWriter(const LoggerConfig& config) : fConfig(config) {}

LoggerWriter::~LoggerWriter() = default;

LogOutput LoggerWriter::outputFor(LogLevel level) const
{
    std::lock_guard<std::mutex> guard(fLock);
    if (fConfig.level > level)
        return LOG_OUTPUT_NONE;
    switch (fConfig.output) {
    case LOG_OUTPUT_CONSOLE:
    case LOG_OUTPUT_FILE:
    case LOG_OUTPUT_CONSOLE_FILE:
        return fConfig.output;
    default:
        return LOG_OUTPUT_NONE;
    }
}

bool LoggerWriter::writes(LogLevel level) const { return outputFor(level) != LOG_OUTPUT_NONE; }

void LoggerWriter::write(LogLevel level, const char* text)
{
    const LogOutput output = outputFor(level);
    if (output == LOG_OUTPUT_NONE)
        return;
    const bool toConsole = output == LOG_OUTPUT_CONSOLE || output == LOG_OUTPUT_CONSOLE_FILE;
    const bool toFile = output == LOG_OUTPUT_FILE || output == LOG_OUTPUT_CONSOLE_FILE;
    for (const std::string& piece : String::tokenize(text, '\n')) {
        const std::string line = String::trim(piece);
        if (line.empty())
            continue;
        if (toConsole)
            writeToConsole(level, line.c_str());
        if (toFile)
            writeToFile(level, line.c_str());
    }
}

void LoggerWriter::writeToConsole(LogLevel level, const char* line)
{
    const std::string text = formatLine(timeStamp(DateTime::now()), level, getConfig().name, line ? line : "");
    std::clog.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void LoggerWriter::writeToFile(LogLevel level, const char* line)
{
    const LoggerConfig config = getConfig();
    if (!config.file.empty())
        appendToFile(config.file, level, config.name, line ? line : "");
}

void LoggerWriter::configure(const LoggerConfig& config)
{
    std::lock_guard<std::mutex> guard(fLock);
    fConfig.level = config.level;
    fConfig.output = config.output;
    fConfig.file = config.file;
}

LoggerConfig LoggerWriter::getConfig() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fConfig;
}

std::string LoggerWriter::levelToStr(LogLevel level)
{
    return LEVEL_WORDS[level > LOG_LEVEL_TRACE && level < LEVEL_COUNT ? level : LOG_LEVEL_TRACE];
}

LogLevel LoggerWriter::strToLevel(const char* word, LogLevel def)
{
    if (!word || !*word)
        return def;
    const std::string upper = String::toUpper(word);
    for (int level = LOG_LEVEL_FATAL; level >= LOG_LEVEL_TRACE; --level)
        if (upper == LEVEL_WORDS[level])
            return static_cast<LogLevel>(level);
    return def;
}

Logger::Logger(const std::string& name)
    : fWriter(std::make_unique<LoggerWriter>(LoggerConfig(name, LOG_LEVEL_FATAL, LOG_OUTPUT_NONE)))
{
}

Logger::~Logger() = default;

Logger* Logger::getLogger(const char* name)
{
    return registry.get(name ? name : "");
}

Logger* Logger::getLogger(const std::string& name)
{
    return registry.get(name);
}

Logger* Logger::setLogger(const char* name, Logger* logger)
{
    return registry.set(name ? name : "", logger);
}

std::map<std::string, Logger*> LoggerInstance::map()
{
    return registry.snapshot();
}

}  // namespace qel
