#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qel/object.h"

namespace qel {

// Severity of a line; a logger writes the lines at or above its level.
enum LogLevel : int32_t {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
};

// Where lines go; any other value writes nothing.
enum LogOutput : int32_t {
    LOG_OUTPUT_NONE = 0,
    LOG_OUTPUT_CONSOLE = 1,
    LOG_OUTPUT_FILE = 2,
    LOG_OUTPUT_CONSOLE_FILE = 3,
};

struct LoggerConfig {
    LoggerConfig() = default;
    LoggerConfig(const std::string& name, LogLevel level, LogOutput output);
    LoggerConfig(const LoggerConfig& other) = default;
    LoggerConfig& operator=(const LoggerConfig& other) = default;

    std::string name;
    LogLevel level = LOG_LEVEL_FATAL;
    LogOutput output = LOG_OUTPUT_NONE;
    std::string file;
};

// Formats and writes the lines of one logger. Lines are written from any
// thread: the configuration is guarded here, and every file line is written
// under the lock of the folder's writers (LogWritersLock) that every writer of
// every library and process shares, so a file is moved aside once and no line
// is lost or torn. A writer that cannot have that lock at once appends its
// line whole without it, and leaves the check and the move to a later line.
class LoggerWriter : public Object {
public:
    // Files reaching this size are moved aside before the next line.
    static constexpr long long MAX_FILE_SIZE = 1024 * 1024;
    // Files moved aside from one log that are kept; older ones are deleted
    // at the next move. So a log's files never hold much more than
    // (MAX_MOVED_FILES + 1) * MAX_FILE_SIZE.
    static constexpr int MAX_MOVED_FILES = 10;
    // Names tried for the moves within one second before the line goes to
    // the full file after all (names taken by someone else).
    static constexpr int MAX_MOVES_PER_SECOND = 100;

    explicit LoggerWriter(const LoggerConfig& config);
    ~LoggerWriter() override;

    // Splits the text into lines, drops blank ones and writes each line that
    // passes the level to the configured outputs.
    void write(LogLevel level, const char* text);
    void writeToConsole(LogLevel level, const char* line);
    void writeToFile(LogLevel level, const char* line);

    // Copies level, output and file; the name stays.
    void configure(const LoggerConfig& config);
    LoggerConfig getConfig() const;
    // Whether a line of that level would go anywhere: cheaper than building
    // a line write() drops, or copying the configuration to find out.
    bool writes(LogLevel level) const;

    static std::string levelToStr(LogLevel level);
    static LogLevel strToLevel(const char* word, LogLevel def);

private:
    // Where a line of that level goes; LOG_OUTPUT_NONE when nowhere.
    LogOutput outputFor(LogLevel level) const;

    mutable std::mutex fLock;
    LoggerConfig fConfig;
};

class Logger : public Object {
public:
    // Unconfigured: level FATAL, no output, so it writes nothing.
    explicit Logger(const std::string& name);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    ~Logger() override;

    void configure(const LoggerConfig& config) { fWriter->configure(config); }
    LoggerConfig getConfig() const { return fWriter->getConfig(); }
    bool writes(LogLevel level) const { return fWriter->writes(level); }

    // The registered logger of that name, made and registered when missing;
    // null stands for the empty name.
    static Logger* getLogger(const char* name);
    static Logger* getLogger(const std::string& name);
    // Registers the logger under the name, replacing (not destroying) any
    // earlier one, and returns it.
    static Logger* setLogger(const char* name, Logger* logger);

    void trace(const char* text) { fWriter->write(LOG_LEVEL_TRACE, text); }
    void trace(const std::string& text) { trace(text.c_str()); }
    void debug(const char* text) { fWriter->write(LOG_LEVEL_DEBUG, text); }
    void debug(const std::string& text) { debug(text.c_str()); }
    void info(const char* text) { fWriter->write(LOG_LEVEL_INFO, text); }
    void info(const std::string& text) { info(text.c_str()); }
    void warning(const char* text) { fWriter->write(LOG_LEVEL_WARNING, text); }
    void warning(const std::string& text) { warning(text.c_str()); }
    void error(const char* text) { fWriter->write(LOG_LEVEL_ERROR, text); }
    void error(const std::string& text) { error(text.c_str()); }
    void fatal(const char* text) { fWriter->write(LOG_LEVEL_FATAL, text); }
    void fatal(const std::string& text) { fatal(text.c_str()); }

    static std::string levelToStr(LogLevel level) { return LoggerWriter::levelToStr(level); }
    static LogLevel strToLevel(const char* word, LogLevel def) { return LoggerWriter::strToLevel(word, def); }
    static LogLevel strToLevel(const std::string& word, LogLevel def) { return strToLevel(word.c_str(), def); }

private:
    std::unique_ptr<LoggerWriter> fWriter;
};

// Text from outside (a request's path, a peer's message) made fit for one log
// line: every byte outside printable ASCII, and the backslash, is written as
// an escape ("\x1b", "\\"), so a peer can neither forge lines nor send
// terminal controls to whoever reads the log; and the text is cut after about
// `limit` bytes, the cut marked with the whole text's size.
constexpr std::size_t LOGGED_TEXT_LIMIT = 200;
std::string loggableText(const std::string& text, std::size_t limit = LOGGED_TEXT_LIMIT);

// The registry of this library (each program and each loadable library has
// its own). It keeps the loggers it made alive for as long as the library is
// loaded and never destroys a logger registered from elsewhere.
class LoggerInstance {
public:
    // A snapshot of the registry: name to logger.
    static std::map<std::string, Logger*> map();
};

}  // namespace qel
