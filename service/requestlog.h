#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qel/logger.h"

namespace tarvello {

// The log lines that clients' requests cause (a refused request, a cancel
// that came too late, a command that failed), so that clients repeating
// requests by the thousand, from one address or from hundreds, can neither
// fill the disk nor push the lines of an outage out of the kept log files.
//
// A line has a kind (its level and the words of its count line) and a
// subject (the user or the address a refused request came from, the device
// of a command). A kind's window is the minute from its first line; within
// it the kind writes at most LINES_PER_SUBJECT lines about one subject and
// LINES_PER_KIND lines in all, its count line included, however many
// subjects there are: a subject is a number, and numbers are many. The rest
// are only counted, and once the window is over one line says how many
// were left out and about how many subjects. That line waits for the next
// line or for a flush() by work that runs anyway: nothing here wakes an idle
// process. Lines may come from any thread; they are written after the counts
// are let go, so that no thread waits for the counts while another waits for
// the log.
class RequestLog {
public:
    using Clock = std::chrono::steady_clock;
    using Writer = std::function<void(qel::LogLevel level, const std::string& line)>;

    // A kind of line: the level its lines and its count line are written at,
    // and the words of the count line: "<prefix><n> more <counted>
    // <<subject>> were not logged." when they were about one subject,
    // "<prefix><n> more <counted> <m> <subjects> were not logged." when
    // about several.
    struct Kind {
        qel::LogLevel level;
        std::string prefix;
        std::string counted;
        std::string subjects;
    };

    static constexpr int LINES_PER_SUBJECT = 3;
    // A few dozen lines a minute, the count line among them.
    static constexpr int LINES_PER_KIND = 24;
    static constexpr std::chrono::seconds WINDOW{60};
    // Subjects told apart in a count line; beyond them it says "more than".
    static constexpr std::size_t MAX_COUNTED_SUBJECTS = 256;

    explicit RequestLog(Writer writer);

    // One line of that kind about the subject.
    void write(const Kind& kind, const std::string& subject, const std::string& line,
               Clock::time_point now = Clock::now());
    // Writes the count of every window that is over.
    void flush(Clock::time_point now = Clock::now());
    // Writes every count now, those of windows not yet over included: when
    // the server stops, its last minute would otherwise go uncounted.
    void flushAll();

private:
    struct Window {
        Kind kind;
        Clock::time_point start;
        int logged = 0;
        // At most one entry per line written, so LINES_PER_KIND at most.
        std::map<std::string, int> loggedAbout;
        unsigned long long unlogged = 0;
        std::set<std::string> unloggedAbout;
        // Subjects beyond MAX_COUNTED_SUBJECTS were left out too.
        bool moreSubjects = false;
    };

    using Lines = std::vector<std::pair<qel::LogLevel, std::string>>;

    // Counts a line of the kind about the subject: whether it is to be written.
    bool count(const Kind& kind, const std::string& subject, Clock::time_point now);
    // Adds the count lines of the windows that are over to `due`.
    void flushLocked(Clock::time_point now, Lines& due);
    static void countLine(const Window& window, Lines& due);
    void writeOut(const Lines& lines) const;

    std::mutex fLock;
    Writer fWriter;
    // By the kind's words: the kinds are the program's own, a few dozen.
    std::map<std::string, Window> fWindows;
    // The earliest end of a window, so a flush with nothing due costs one comparison.
    Clock::time_point fNextEnd = Clock::time_point::max();
};

}  // namespace tarvello
