#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "qel/logger.h"

namespace tarvello {

// The log lines that clients' requests cause (a refused request, a cancel
// that came too late, a command that failed), so that a client repeating a
// request by the thousand can neither fill the disk nor push the lines of an
// outage out of the kept log files. A line is written under a key, a kind of
// line and what it is about (the peer of a refusal, the device of a
// command): at most LINES_PER_KEY lines per key and WINDOW; the rest are only
// counted, and the count is written in one line once the key's window is
// over. That line waits for the next line or for a flush() by work that runs
// anyway: nothing here wakes an idle process. Lines may come from any thread.
class RequestLog {
public:
    using Clock = std::chrono::steady_clock;
    using Writer = std::function<void(qel::LogLevel level, const std::string& line)>;

    // A kind of line: the level its lines and its count line are written at,
    // and the words of the count line, "<prefix><n> more <counted> <<subject>>
    // were not logged.".
    struct Kind {
        qel::LogLevel level;
        std::string prefix;
        std::string counted;
        // The subject that every subject beyond MAX_KEYS is counted under.
        std::string others;
    };

    static constexpr int LINES_PER_KEY = 3;
    static constexpr std::chrono::seconds WINDOW{60};
    // Keys counted one by one; beyond them the new subjects of a kind share
    // one count, so that a flood from many addresses, or about many
    // devices, keeps the table small.
    static constexpr std::size_t MAX_KEYS = 256;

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
        std::string subject;
        Clock::time_point start;
        int logged = 0;
        unsigned long long unlogged = 0;
    };
    // The kind by the words of its count line, and the subject.
    using Key = std::pair<std::string, std::string>;

    void flushLocked(Clock::time_point now);
    void writeCount(const Window& window);

    std::mutex fLock;
    Writer fWriter;
    std::map<Key, Window> fWindows;
    // The earliest end of a window, so a flush with nothing due costs one comparison.
    Clock::time_point fNextEnd = Clock::time_point::max();
};

}  // namespace tarvello
