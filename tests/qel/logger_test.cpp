/*
 * Tests Logger from end to end: how level names and numbers convert, the config record, the
 * registry of named loggers, the line format written to std::clog and to a file, and the splitting
 * of messages. They also cover moving a full file aside under a timestamped name, the bound on
 * kept files, the writers' lock file and the checks made on it, escaping of outside text,
 * per-library registries and concurrent writers. The LoggerTest fixture points std::clog at a
 * string stream and gives each test its own temporary directory. movedNames lists every name a
 * moved file could get between two measured instants, so checks do not depend on exact timing.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "qel/datetime.h"
#include "qel/logger.h"
#include "qel/logwriterslock.h"

namespace {

using namespace qel;

const char* const STAMP = "dd-MM-yyyy hh:mm:ss.zzz";
// Group 1 captures the stamp written in the STAMP format, so it can be parsed back with
// DateTime::strToDateTime.
const std::string STAMP_PATTERN = R"((\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\.\d{3}))";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A file of exactly `size` bytes made of whole lines.
void fillFile(const std::string& path, long long size)
{
    // Every hundredth byte is a newline and so is the last one. For size 1048576 that gives 10485
    // lines of 100 bytes and a final line of 76 bytes.
    std::string content(static_cast<size_t>(size), 'x');
    for (size_t i = 99; i < content.size(); i += 100)
        content[i] = '\n';
    content.back() = '\n';
    std::ofstream(path, std::ios::binary) << content;
}

// The names a file moved aside between two instants can get.
std::set<std::string> movedNames(const std::string& base, long long from, long long to)
{
    std::set<std::string> names;
    // The range starts one second before the second of `from` and ends one second after `to`, in
    // steps of 1000 ms. For from=12345 and to=13010, t is 11000, 12000, 13000 and 14000, which
    // covers a stamp that falls one second off either measurement.
    for (long long t = from - from % 1000 - 1000; t <= to + 1000; t += 1000)
        names.insert(base + "_" + DateTime::dateTimeToStr(t, "dd_MM_yy") + "__" +
                     DateTime::dateTimeToStr(t, "hh_mm_ss") + ".log");
    return names;
}

class LoggerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        // std::clog is pointed at fConsole so console lines can be read back; TearDown restores
        // the saved buffer.
        fSavedClog = std::clog.rdbuf(fConsole.rdbuf());
    }
    void TearDown() override { std::clog.rdbuf(fSavedClog); }

    std::string path(const std::string& name) const { return fDir.path().toStdString() + "/" + name; }
    std::string console() const { return fConsole.str(); }
    // The files moved aside from <base>.log.
    std::vector<std::string> movedFiles(const std::string& base) const
    {
        std::vector<std::string> moved;
        for (const std::string& name : files())
            if (name.rfind(base + "_", 0) == 0)
                moved.push_back(path(name));
        return moved;
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        // Directories are listed too, so a folder created by the logger would show up; the names
        // are sorted.
        for (const QString& name : QDir(fDir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            names.push_back(name.toStdString());
        return names;
    }
    void configure(Logger& logger, LogLevel level, LogOutput output, const std::string& file)
    {
        // The name in the config is a placeholder, because configure keeps the logger's own name,
        // as ConfigureKeepsTheName checks.
        LoggerConfig config("ignored", level, output);
        config.file = file;
        logger.configure(config);
    }

    QTemporaryDir fDir;
    std::ostringstream fConsole;
    std::streambuf* fSavedClog = nullptr;
};

TEST(LoggerLevels, WordsOfLevels)
{
    // A number outside 0..5, such as 7 or -1, gives TRACE.
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "TRACE"}, {1, "DEBUG"}, {2, "INFO"}, {3, "WARNING"}, {4, "ERROR"}, {5, "FATAL"}, {7, "TRACE"}, {-1, "TRACE"},
    };
    for (const auto& [level, word] : cases)
        EXPECT_EQ(Logger::levelToStr(static_cast<LogLevel>(level)), word) << level;
}

TEST(LoggerLevels, LevelsOfWords)
{
    struct Case {
        const char* word;
        LogLevel def;
        LogLevel expected;
    };
    // Case does not matter; an unknown, empty or null word gives the default that was passed in.
    const std::vector<Case> cases = {
        {"Error", LOG_LEVEL_INFO, LOG_LEVEL_ERROR},     {"warning", LOG_LEVEL_TRACE, LOG_LEVEL_WARNING},
        {"FATAL", LOG_LEVEL_TRACE, LOG_LEVEL_FATAL},    {"trace", LOG_LEVEL_FATAL, LOG_LEVEL_TRACE},
        {"debug", LOG_LEVEL_FATAL, LOG_LEVEL_DEBUG},    {"Info", LOG_LEVEL_FATAL, LOG_LEVEL_INFO},
        {" INFO", LOG_LEVEL_INFO, LOG_LEVEL_INFO},      {"verbose", LOG_LEVEL_INFO, LOG_LEVEL_INFO},
        {"", LOG_LEVEL_WARNING, LOG_LEVEL_WARNING},     {nullptr, LOG_LEVEL_INFO, LOG_LEVEL_INFO},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Logger::strToLevel(c.word, c.def), c.expected) << (c.word ? c.word : "null");
        if (c.word) {
            // The std::string overload must agree with the const char* one.
            EXPECT_EQ(Logger::strToLevel(std::string(c.word), c.def), c.expected) << c.word;
        }
    }
}

TEST(LoggerConfigRecord, DefaultsAndNamedConstructor)
{
    const LoggerConfig defaults;
    EXPECT_EQ(defaults.name, "");
    EXPECT_EQ(defaults.level, LOG_LEVEL_FATAL);
    EXPECT_EQ(defaults.output, LOG_OUTPUT_NONE);
    EXPECT_EQ(defaults.file, "");
    const LoggerConfig named("svc", LOG_LEVEL_DEBUG, LOG_OUTPUT_FILE);
    EXPECT_EQ(named.name, "svc");
    EXPECT_EQ(named.level, LOG_LEVEL_DEBUG);
    EXPECT_EQ(named.output, LOG_OUTPUT_FILE);
    EXPECT_EQ(named.file, "");
}

TEST_F(LoggerTest, UnconfiguredLoggerWritesNothing)
{
    // A logger the registry creates unconfigured has the defaults FATAL and NONE, so even a fatal
    // line goes nowhere.
    Logger* logger = Logger::getLogger("never-configured");
    logger->fatal("must not appear");
    EXPECT_EQ(console(), "");
    EXPECT_EQ(logger->getConfig().level, LOG_LEVEL_FATAL);
    EXPECT_EQ(logger->getConfig().output, LOG_OUTPUT_NONE);
}

TEST_F(LoggerTest, LineFormatOnConsoleAndFileWithLocalTime)
{
    Logger logger("tavsvc");
    configure(logger, LOG_LEVEL_WARNING, LOG_OUTPUT_CONSOLE_FILE, path("tavsvc.log"));
    const long long before = DateTime::now();
    logger.warning("battery low");
    const long long after = DateTime::now();
    logger.info("not written");

    const std::regex line("^\\[" + STAMP_PATTERN + "\\] \\[WARNING\\] \\{tavsvc\\} battery low\n$");
    std::smatch match;
    const std::string consoleText = console();
    ASSERT_TRUE(std::regex_match(consoleText, match, line)) << consoleText;
    const long long stamp = DateTime::strToDateTime(match[1].str(), STAMP);
    // The lower bound is taken at the start of its second, so the parsed stamp only has to fall no
    // earlier than that second.
    EXPECT_GE(stamp, before - before % 1000);
    EXPECT_LE(stamp, after);
    EXPECT_TRUE(std::regex_match(readFile(path("tavsvc.log")), line)) << readFile(path("tavsvc.log"));
}

// writes() tells beforehand what write() does: for every threshold, line
// level and output (unknown ones included), a line is written exactly when
// writes() said so.
TEST_F(LoggerTest, WritesTellsWhetherALineGoesOut)
{
    using Write = void (Logger::*)(const char*);
    // The static_cast picks the const char* overload of each method, since a std::string one also
    // exists. The array is indexed by level number, so writeAt[level] writes at that level.
    const Write writeAt[] = {static_cast<Write>(&Logger::trace),   static_cast<Write>(&Logger::debug),
                             static_cast<Write>(&Logger::info),    static_cast<Write>(&Logger::warning),
                             static_cast<Write>(&Logger::error),   static_cast<Write>(&Logger::fatal)};
    // Outputs 4 and -1 lie outside the named values and must behave like writing nowhere.
    for (int output : {0, 1, 2, 3, 4, -1}) {
        for (int threshold = LOG_LEVEL_TRACE; threshold <= LOG_LEVEL_FATAL; ++threshold) {
            for (int level = LOG_LEVEL_TRACE; level <= LOG_LEVEL_FATAL; ++level) {
                const std::string file = path("writes.log");
                // The file is removed before each case, so its existence shows that this case
                // wrote to it.
                QFile::remove(QString::fromStdString(file));
                Logger logger("writes");
                configure(logger, static_cast<LogLevel>(threshold), static_cast<LogOutput>(output), file);
                fConsole.str("");
                const bool said = logger.writes(static_cast<LogLevel>(level));
                (logger.*writeAt[level])("line");
                const bool written = !console().empty() || QFile::exists(QString::fromStdString(file));
                EXPECT_EQ(said, written) << "output " << output << ", threshold " << threshold << ", level " << level;
            }
        }
    }
}

TEST_F(LoggerTest, OutputKindsAndLevelThreshold)
{
    struct Case {
        int output;
        bool console;
        bool file;
    };
    // The output values act as a bit set: 0 writes nothing, 1 goes to the console, 2 to a file, 3
    // to both, and 4 or -1 write nothing. The file name uses output+1, so -1 gives out0.log.
    const std::vector<Case> cases = {{0, false, false}, {1, true, false}, {2, false, true},
                                     {3, true, true},   {4, false, false}, {-1, false, false}};
    for (const Case& c : cases) {
        const std::string file = path("out" + std::to_string(c.output + 1) + ".log");
        Logger logger("kinds");
        configure(logger, LOG_LEVEL_TRACE, static_cast<LogOutput>(c.output), file);
        fConsole.str("");
        logger.trace("t");
        EXPECT_EQ(!console().empty(), c.console) << c.output;
        EXPECT_EQ(QFile::exists(QString::fromStdString(file)), c.file) << c.output;
    }

    Logger logger("threshold");
    configure(logger, LOG_LEVEL_ERROR, LOG_OUTPUT_FILE, path("threshold.log"));
    logger.trace("0");
    logger.debug("1");
    logger.info("2");
    logger.warning("3");
    logger.error(std::string("4"));
    logger.fatal("5");
    const std::vector<std::string> lines = readLines(path("threshold.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[ERROR] {threshold} 4"), std::string::npos);
    EXPECT_NE(lines[1].find("[FATAL] {threshold} 5"), std::string::npos);
}

TEST_F(LoggerTest, MessagesSplitIntoTrimmedLinesAndBlankLinesVanish)
{
    Logger logger("split");
    configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, path("split.log"));
    // The message is split at newlines and each piece is trimmed; empty pieces are dropped, so
    // this yields "a" and "b".
    logger.error("a\n\n  b  \n");
    logger.error(" \t \r\n\xc2\xa0");  // blanks only, a no-break space among them
    // A null message writes nothing and does not fail.
    logger.error(nullptr);
    const std::vector<std::string> lines = readLines(path("split.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("^\\[" + STAMP_PATTERN + "\\] \\[ERROR\\] \\{split\\} a$")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("^\\[" + STAMP_PATTERN + "\\] \\[ERROR\\] \\{split\\} b$")));
}

TEST_F(LoggerTest, PlaceMarkersInNameAndMessageAreWrittenAsTheyAre)
{
    // Neither the name nor the message is treated as a format: percent markers and braces appear
    // as given.
    Logger logger("%1 {%3}");
    configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, path("markers.log"));
    logger.fatal("%1 %2 %3 %4 %%1");
    const std::vector<std::string> lines = readLines(path("markers.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("^\\[" + STAMP_PATTERN +
                                                      R"(\] \[FATAL\] \{%1 \{%3\}\} %1 %2 %3 %4 %%1$)")))
        << lines[0];
}

TEST_F(LoggerTest, ConfigureKeepsTheName)
{
    Logger logger("keeps");
    LoggerConfig config("other", LOG_LEVEL_INFO, LOG_OUTPUT_FILE);
    config.file = "x.log";
    logger.configure(config);
    const LoggerConfig now = logger.getConfig();
    EXPECT_EQ(now.name, "keeps");
    EXPECT_EQ(now.level, LOG_LEVEL_INFO);
    EXPECT_EQ(now.output, LOG_OUTPUT_FILE);
    EXPECT_EQ(now.file, "x.log");
}

TEST_F(LoggerTest, UnwritableFileLosesTheLineQuietly)
{
    Logger logger("lost");
    // A file in a directory that does not exist is not created, and neither is the directory.
    configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, path("missing/dir/lost.log"));
    EXPECT_NO_THROW(logger.fatal("gone"));
    configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, "");
    EXPECT_NO_THROW(logger.fatal("gone"));
    // Neither the missing directory nor any file was created.
    EXPECT_TRUE(files().empty());
}

// A file one byte short of the limit takes the next line; at the limit it is
// moved aside first and the new file begins by naming it.
TEST_F(LoggerTest, FileIsMovedAsideAtOneMebibyte)
{
    const std::string file = path("tavsvc.log");
    Logger logger("tavsvc");
    configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, file);

    fillFile(file, 1048575);
    logger.fatal("below");
    ASSERT_EQ(files(), std::vector<std::string>{"tavsvc.log"});
    // The new line starts right after the 1048575 filled bytes, so the file was appended to and
    // not moved.
    EXPECT_TRUE(std::regex_match(readFile(file).substr(1048575),
                                 std::regex("^\\[" + STAMP_PATTERN + "\\] \\[FATAL\\] \\{tavsvc\\} below\n$")));

    // At exactly 1048576 bytes, the next line moves the file aside before it is written.
    fillFile(file, 1048576);
    const std::string old = readFile(file);
    const long long before = DateTime::now();
    logger.fatal("above");
    const long long after = DateTime::now();

    ASSERT_EQ(files().size(), 2u);
    ASSERT_EQ(movedFiles("tavsvc").size(), 1u);
    const std::string moved = movedFiles("tavsvc")[0];
    EXPECT_EQ(movedNames(path("tavsvc"), before, after).count(moved), 1u) << moved;
    EXPECT_EQ(readFile(moved), old);

    const std::vector<std::string> lines = readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    std::smatch match;
    // The header holds a stamp, " - Previous log " and the full path of the moved file. Group 1 is
    // the stamp and group 2 the path.
    ASSERT_TRUE(std::regex_match(lines[0], match, std::regex("^" + STAMP_PATTERN + " - Previous log (.*)$")))
        << lines[0];
    EXPECT_EQ(match[2].str(), moved);
    // The written line reuses the same stamp as the header.
    EXPECT_EQ(lines[1], "[" + match[1].str() + "] [FATAL] {tavsvc} above");
}

TEST_F(LoggerTest, MoveNeverReplacesAnExistingFile)
{
    const std::string file = path("device.log");
    Logger logger("device");
    configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, file);
    fillFile(file, 1048576);
    const std::string old = readFile(file);
    // Every plain name the move could take in the next seconds is already
    // taken: the move takes the second name of its second instead.
    const long long now = DateTime::now();
    // now to now+5000 covers every second name the move could take in the next five seconds, plus
    // movedNames' one-second margins.
    const std::set<std::string> taken = movedNames(path("device"), now, now + 5000);
    for (const std::string& name : taken)
        std::ofstream(name) << "keep\n";

    logger.fatal("moves");
    for (const std::string& name : taken)
        EXPECT_EQ(readFile(name), "keep\n") << name;
    const std::vector<std::string> lines = readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    std::smatch match;
    // The move adds "_2" before ".log" to a taken plain name; group 2 is that plain name without
    // ".log".
    ASSERT_TRUE(std::regex_match(lines[0], match, std::regex("^" + STAMP_PATTERN + " - Previous log (.*)_2\\.log$")))
        << lines[0];
    EXPECT_EQ(taken.count(match[2].str() + ".log"), 1u) << lines[0];
    EXPECT_EQ(readFile(match[2].str() + "_2.log"), old);
    EXPECT_NE(lines[1].find("{device} moves"), std::string::npos);
}

// A logger that writes faster than one full file a second: every file stays
// at its limit (the moves of one second take numbered names), and only the
// newest MAX_MOVED_FILES moved files are kept, so the log's whole size is
// bounded. A file of another log in the same directory is left alone.
TEST_F(LoggerTest, FilesStayBoundedInSizeAndNumber)
{
    const std::string file = path("flood.log");
    // The neighbour's name begins with "flood_", so movedFiles counts it; that is why the expected
    // count is one above MAX_MOVED_FILES.
    const std::string neighbour = path("flood_other_01_01_26__00_00_00.log");
    std::ofstream(neighbour) << "other\n";
    Logger logger("flood");
    configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, file);
    const std::string line(4000, 'f');
    constexpr int LINES = 6000;  // about 24 MB: 23 moves, most within one second
    for (int i = 0; i < LINES; ++i)
        logger.fatal(line);

    const std::vector<std::string> moved = movedFiles("flood");
    ASSERT_EQ(moved.size(), static_cast<std::size_t>(LoggerWriter::MAX_MOVED_FILES) + 1) << "with the neighbour";
    long long total = 0;
    for (const std::string& name : moved) {
        if (name == neighbour)
            continue;
        const long long size = static_cast<long long>(readFile(name).size());
        EXPECT_GE(size, LoggerWriter::MAX_FILE_SIZE) << name;
        // A file is moved only once it has reached the limit. The upper bound leaves room for the
        // line that crossed it and the header that opened the file.
        EXPECT_LT(size, LoggerWriter::MAX_FILE_SIZE + 2 * static_cast<long long>(line.size())) << name;
        total += size;
    }
    total += static_cast<long long>(readFile(file).size());
    // 8192 bytes per file is the slack allowed for each file's last line and header.
    EXPECT_LE(total, (LoggerWriter::MAX_MOVED_FILES + 1) * (LoggerWriter::MAX_FILE_SIZE + 8192));
    EXPECT_EQ(readFile(neighbour), "other\n");
    // The newest lines are all there: the current file names the last move.
    const std::vector<std::string> current = readLines(file);
    ASSERT_FALSE(current.empty());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(current[0], match, std::regex("^" + STAMP_PATTERN + " - Previous log (.*)$")));
    // The file named by the last move must still exist, so pruning removed only older files.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(match[2].str()))) << current[0];
}

// Locks that anyone who can read the log folder may take: on the folder and
// on a log file, through read-only descriptors.
class LocksOfReaders {
public:
    explicit LocksOfReaders(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths) {
            // flock works on a read-only descriptor, so anyone who can open the folder or the file
            // for reading can hold these locks. LOCK_NB makes a lock that is already held fail the
            // expectation instead of blocking.
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0) << path;
            EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << path;
            fHeld.push_back(fd);
        }
    }
    ~LocksOfReaders() { release(); }
    // Closing each descriptor drops its lock; clearing the list makes a second call, such as the
    // destructor's, do nothing.
    void release()
    {
        for (const int fd : fHeld)
            close(fd);
        fHeld.clear();
    }

private:
    std::vector<int> fHeld;
};

// Writes `lines` lines on a thread of its own; false when they were not all
// written within `limit` (the locks are then let go, so that it ends).
bool writeWithin(Logger& logger, int lines, std::chrono::seconds limit, LocksOfReaders& locks)
{
    std::promise<void> done;
    std::future<void> written = done.get_future();
    std::thread writer([&] {
        for (int i = 0; i < lines; ++i)
            logger.fatal("held " + std::to_string(i));
        done.set_value();
    });
    // wait_for bounds the wait. Releasing the locks afterwards lets a writer that is still blocked
    // finish, so join always returns.
    const bool inTime = written.wait_for(limit) == std::future_status::ready;
    locks.release();
    writer.join();
    return inTime;
}

// A lock another descriptor holds, the folder's and the log file's as well
// as the writers' own: the first line waits at most the writers' bound, the
// next ones not at all, and each is appended whole; the full file is moved
// aside only by the first line after the lock is free.
TEST_F(LoggerTest, ALockHeldElsewhereCostsOneShortWaitAndTheMoveWaitsForIt)
{
    const std::string file = path("tavsvc.log");
    const std::string lockFile = path(LogWritersLock::FILE_NAME);
    Logger logger("tavsvc");
    configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, file);
    logger.fatal("first");
    struct stat status;
    // The first write creates the lock file next to the log, as a plain file with mode 0600.
    ASSERT_EQ(stat(lockFile.c_str(), &status), 0) << "the writer makes its lock";
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The file is filled to the limit, so the next line would move it if the lock were free.
    fillFile(file, LoggerWriter::MAX_FILE_SIZE);
    const std::string full = readFile(file);
    LocksOfReaders locks({fDir.path().toStdString(), file, lockFile});
    // Spreading 10 s over 40 lines puts the bound near a quarter second. The 3 s check below
    // allows only the first line to wait.
    constexpr int LINES = 40;  // one bound's wait each would take 10 s
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(writeWithin(logger, LINES, std::chrono::seconds(15), locks)) << "the lines waited for the locks";
    const auto taken = std::chrono::steady_clock::now() - start;
    EXPECT_LT(taken, std::chrono::seconds(3));

    // While the locks are held, the full file stays in place and takes the lines.
    EXPECT_EQ(files(), std::vector<std::string>{"tavsvc.log"}) << "moved aside without the lock";
    const std::string text = readFile(file);
    // The old content is still the prefix, and the 40 lines follow in order, each complete.
    ASSERT_EQ(text.compare(0, full.size(), full), 0);
    std::istringstream added(text.substr(full.size()));
    int count = 0;
    for (std::string line; std::getline(added, line); ++count)
        EXPECT_TRUE(std::regex_match(line, std::regex("^\\[" + STAMP_PATTERN + "\\] \\[FATAL\\] \\{tavsvc\\} held " +
                                                          std::to_string(count) + "$")))
            << line;
    EXPECT_EQ(count, LINES);

    // With the locks released, this line moves the file, which then holds the full content plus
    // the 40 held lines.
    logger.fatal("free");
    ASSERT_EQ(movedFiles("tavsvc").size(), 1u);
    EXPECT_EQ(readFile(movedFiles("tavsvc")[0]), text);
    const std::vector<std::string> lines = readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" - Previous log " + movedFiles("tavsvc")[0]), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("{tavsvc} free"), std::string::npos) << lines[1];
}

// Whatever stands at the lock's name and is not a plain file of this user
// that no one else may open is never used, followed or waited for: the line
// is appended at once, and the full file stays where it is.
TEST_F(LoggerTest, ALockFileUnfitToBeTheLockIsNeitherUsedNorFollowed)
{
    const std::string target = path("elsewhere");
    const std::string lockFile = path(LogWritersLock::FILE_NAME);
    // Each case plants something unfit at the lock's name: a link to a path that does not exist, a
    // FIFO, a folder, or a plain file with mode 0644.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"a link", [&] { ASSERT_EQ(symlink(target.c_str(), lockFile.c_str()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(lockFile.c_str(), 0600), 0); }},
        {"a folder", [&] { ASSERT_EQ(mkdir(lockFile.c_str(), 0700), 0); }},
        {"a file others may open", [&] {
             std::ofstream(lockFile).flush();
             ASSERT_EQ(chmod(lockFile.c_str(), 0644), 0);
         }},
    };
    for (const auto& [kind, plant] : cases) {
        SCOPED_TRACE(kind);
        const std::string file = path("planted.log");
        Logger logger("planted");
        configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, file);
        ASSERT_NO_FATAL_FAILURE(plant());
        fillFile(file, LoggerWriter::MAX_FILE_SIZE);
        // Held by another descriptor, as another user could where it is a file.
        LocksOfReaders locks(std::string(kind) == "a file others may open" ? std::vector<std::string>{lockFile}
                                                                           : std::vector<std::string>{});
        ASSERT_TRUE(writeWithin(logger, 1, std::chrono::seconds(15), locks));
        const std::string line = "[FATAL] {planted} held 0\n";
        std::ifstream in(file, std::ios::binary);
        std::string tail(line.size(), '\0');
        in.seekg(-static_cast<std::streamoff>(line.size()), std::ios::end);
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        EXPECT_EQ(tail, line) << "not appended";
        // The full file, and the line after its stamp "[dd-MM-yyyy hh:mm:ss.zzz] ".
        EXPECT_EQ(std::filesystem::file_size(file), LoggerWriter::MAX_FILE_SIZE + 26 + line.size());
        EXPECT_TRUE(movedFiles("planted").empty());
        // A followed link would have created its target, so a missing target shows the link was
        // left alone.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(target))) << "the link was followed";
        // remove_all also handles the planted folder; both removals clear the way for the next
        // case.
        std::filesystem::remove_all(lockFile);
        std::filesystem::remove(file);
    }
}

TEST(LoggableText, OutsideTextIsEscapedAndCut)
{
    // The text is 30005 bytes, and the expected output keeps its first 200 bytes ("/mon/" plus 195
    // 'a') before the cut note.
    const std::string longPath = "/mon/" + std::string(30000, 'a');
    const struct {
        std::string text;
        // Control bytes, DEL and every byte of 0x80 or above are written as lowercase \xNN; a
        // backslash is doubled, so only an escape the logger wrote can read as one.
        std::string logged;
    } cases[] = {
        {"/mon/1.1/device", "/mon/1.1/device"},
        {"/a\r\n[01-01-2026 00:00:00.000] [FATAL] {tavsvc} forged", "/a\\x0d\\x0a[01-01-2026 00:00:00.000] [FATAL] {tavsvc} forged"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x7f\x01\x1f", "\\x7f\\x01\\x1f"},
        {"caf\xc3\xa9 \xc2\x9b", "caf\\xc3\\xa9 \\xc2\\x9b"},  // no C1 control gets through either
        {"back\\slash\\x41", "back\\\\slash\\\\x41"},         // an escape in the text cannot pass for one
        {longPath, "/mon/" + std::string(195, 'a') + "... (cut, 30005 bytes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loggableText(c.text), c.logged);
    // A cut never leaves more than one escape past the limit.
    EXPECT_LE(loggableText(std::string(1000, '\x1b')).size(), LOGGED_TEXT_LIMIT + 4 + 20);
}

TEST_F(LoggerTest, MovedFileStaysInItsDirectory)
{
    // Only the last extension of the file name is dropped. The directory part, dots included,
    // stays, so the moved file lands beside the original.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"device", "device"},               // no extension: the date follows the whole name
        {"conf.d/device", "conf.d/device"},  // a dot in a directory is not an extension
        {"conf.d/wire.link.log", "conf.d/wire.link"},
    };
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path("conf.d"))));
    for (const auto& [name, base] : cases) {
        Logger logger("dir");
        configure(logger, LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, path(name));
        fillFile(path(name), 1048576);
        const long long before = DateTime::now();
        logger.fatal("next");
        const long long after = DateTime::now();
        bool found = false;
        for (const std::string& candidate : movedNames(path(base), before, after))
            found = found || QFile::exists(QString::fromStdString(candidate));
        EXPECT_TRUE(found) << name;
        EXPECT_EQ(readLines(path(name)).size(), 2u) << name;
    }
}

TEST(LoggerRegistry, NamesMapToOneLogger)
{
    // A null name, an empty C string and an empty std::string all lead to the same unnamed logger.
    Logger* unnamed = Logger::getLogger(nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(Logger::getLogger(""), unnamed);
    EXPECT_EQ(Logger::getLogger(std::string()), unnamed);
    EXPECT_EQ(Logger::getLogger("engine"), Logger::getLogger(std::string("engine")));
    EXPECT_EQ(Logger::getLogger("engine")->getConfig().name, "engine");
    // LoggerInstance::map() exposes the registry's entries by name.
    EXPECT_EQ(LoggerInstance::map().at("engine"), Logger::getLogger("engine"));
}

TEST(LoggerRegistry, ReplacingAnEntryKeepsTheOldLoggerAlive)
{
    Logger* first = Logger::getLogger("shared");
    Logger second("shared");
    // setLogger returns the logger it enters. The registry's own logger is not destroyed by the
    // replacement, so `first` stays usable.
    EXPECT_EQ(Logger::setLogger("shared", &second), &second);
    EXPECT_EQ(Logger::getLogger("shared"), &second);
    // The logger made by the registry still works after losing its entry.
    EXPECT_EQ(first->getConfig().name, "shared");
    first->fatal("still alive");
    EXPECT_EQ(Logger::setLogger("shared", first), first);
    EXPECT_EQ(Logger::getLogger("shared"), first);

    Logger* unnamed = Logger::getLogger("");
    // A null name in setLogger addresses the unnamed entry. The original is put back afterwards so
    // later tests see it.
    EXPECT_EQ(Logger::setLogger(nullptr, &second), &second);
    EXPECT_EQ(Logger::getLogger(nullptr), &second);
    Logger::setLogger("", unnamed);
}

// A library logs through its own registry; a binding enters the library's
// logger in the program's registry so that the program configures it, and
// puts the program's own logger back before the library unloads.
TEST_F(LoggerTest, EachLibraryHasItsOwnRegistry)
{
    // RTLD_LOCAL keeps the library's symbols, its logger registry among them, apart from the
    // program's.
    void* library = dlopen(LOGGER_FIXTURE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto libraryLogger = reinterpret_cast<Logger* (*)(const char*)>(dlsym(library, "fixtureLogger"));
    const auto libraryLog = reinterpret_cast<void (*)(const char*, const char*)>(dlsym(library, "fixtureLog"));
    ASSERT_TRUE(libraryLogger && libraryLog);

    Logger* own = Logger::getLogger("devicetelva");
    Logger* theirs = libraryLogger("devicetelva");
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, own);
    EXPECT_EQ(libraryLogger("devicetelva"), theirs);
    // Asking the library for a logger leaves the program's registry entry unchanged.
    EXPECT_EQ(LoggerInstance::map().at("devicetelva"), own);

    // Entering the library's logger here means that configuring it through the program's registry
    // configures the one the library writes with.
    EXPECT_EQ(Logger::setLogger("devicetelva", theirs), theirs);
    configure(*Logger::getLogger("devicetelva"), LOG_LEVEL_TRACE, LOG_OUTPUT_FILE, path("tavsvc.log"));
    libraryLog("devicetelva", "from the library");
    const std::vector<std::string> lines = readLines(path("tavsvc.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[FATAL] {devicetelva} from the library"), std::string::npos);

    // The program's logger goes back into the entry before dlclose, so the registry holds no
    // pointer into the unloaded library.
    Logger::setLogger("devicetelva", own);
    EXPECT_EQ(dlclose(library), 0);
    EXPECT_EQ(Logger::getLogger("devicetelva"), own);
}

// Timer, web and engine threads log at once through the registry, through one
// logger and through several loggers that share a file, across a move. Each
// round crosses the limit once while every thread writes.
TEST_F(LoggerTest, ThreadsShareLoggersAndFilesAcrossAMove)
{
    constexpr int ROUNDS = 4;
    constexpr int THREADS = 8;
    constexpr int LINES = 250;
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string base = "round" + std::to_string(round);
        const std::string file = path(base + ".log");
        // The file starts 60000 bytes below the limit. 8 threads write 250 lines of about 155
        // bytes each, roughly 310000 bytes in all, which crosses the limit exactly once per round.
        fillFile(file, LoggerWriter::MAX_FILE_SIZE - 60000);
        LoggerConfig config("", LOG_LEVEL_TRACE, LOG_OUTPUT_FILE);
        config.file = file;
        for (int i = 0; i < 3; ++i)
            Logger::getLogger("worker" + std::to_string(i))->configure(config);

        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([t, round, &config] {
                for (int i = 0; i < LINES; ++i) {
                    Logger* logger = Logger::getLogger("worker" + std::to_string((t + i) % 3));
                    // Every 50 lines a thread reconfigures its logger and registers a new name
                    // while others write, which exercises configure and the registry concurrently.
                    if (i % 50 == 0) {
                        logger->configure(config);
                        Logger::getLogger("thread" + std::to_string(round) + "-" + std::to_string(t));
                    }
                    logger->error("line " + std::to_string(t) + "/" + std::to_string(i) + " " + std::string(100, 'p'));
                }
            });
        for (std::thread& thread : threads)
            thread.join();

        const std::vector<std::string> moved = movedFiles(base);
        ASSERT_EQ(moved.size(), 1u) << base;
        const std::vector<std::string> current = readLines(file);
        ASSERT_FALSE(current.empty());
        EXPECT_TRUE(std::regex_match(current[0], std::regex("^" + STAMP_PATTERN + " - Previous log " + moved[0] + "$")))
            << current[0];
        EXPECT_GE(static_cast<long long>(readFile(moved[0]).size()), LoggerWriter::MAX_FILE_SIZE);

        std::vector<std::string> lines = readLines(moved[0]);
        lines.insert(lines.end(), current.begin() + 1, current.end());
        const std::regex written("^\\[" + STAMP_PATTERN + R"(\] \[ERROR\] \{worker\d\} line (\d+/\d+) p{100}$)");
        std::set<std::string> seen;
        for (const std::string& line : lines) {
            std::smatch match;
            if (line.find_first_not_of('x') == std::string::npos)
                continue;  // the file's earlier content
            ASSERT_TRUE(std::regex_match(line, match, written)) << line;
            // Each thread/index pair must appear exactly once across the moved and current files,
            // so no line was lost or written twice during the move.
            EXPECT_TRUE(seen.insert(match[2].str()).second) << line;
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * LINES)) << base;
    }
}

}  // namespace
