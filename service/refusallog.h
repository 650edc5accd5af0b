#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tarvello {

// The log lines of refused requests, so that a peer that sends refused
// requests by the thousand cannot fill the disk: at most LINES_PER_PEER lines
// per peer and WINDOW; the rest are only counted, and the count is written in
// one line once the peer's window is over. That line waits for the next
// refusal or for a flush() by work that runs anyway: nothing here wakes an
// idle process. Lines may come from any thread.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    using Writer = std::function<void(const std::string& line)>;

    static constexpr int LINES_PER_PEER = 3;
    static constexpr std::chrono::seconds WINDOW{60};
    // Peers counted one by one; beyond them every new peer shares one count,
    // so that a flood from many addresses keeps the table small.
    static constexpr std::size_t MAX_PEERS = 256;

    explicit RefusalLog(Writer writer);

    // One refused request of the peer, with the line it would be logged with.
    void refused(const std::string& peer, const std::string& line, Clock::time_point now = Clock::now());
    // Writes the count of every window that is over.
    void flush(Clock::time_point now = Clock::now());
    // Writes every count now, those of windows not yet over included: when
    // the server stops, its last minute would otherwise go uncounted.
    void flushAll();

private:
    struct Window {
        Clock::time_point start;
        int logged = 0;
        unsigned long long unlogged = 0;
    };

    void flushLocked(Clock::time_point now);
    void writeCount(const std::string& peer, const Window& window);

    std::mutex fLock;
    Writer fWriter;
    std::map<std::string, Window> fPeers;
    // The earliest end of a window, so a flush with nothing due costs one comparison.
    Clock::time_point fNextEnd = Clock::time_point::max();
};

}  // namespace tarvello
