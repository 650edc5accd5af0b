/*
 * Limits the log lines of refused requests per peer, with one mutex around a map of windows.
 * refused first closes every window that is over, so a peer whose minute ended starts a fresh
 * window, and then writes the line or counts it; flush and flushAll only close windows and write
 * their count lines.
 */
#include "service/refusallog.h"

#include <algorithm>

#include "qel/appguard.h"

namespace tarvello {

namespace {

// The key and the name in the count line of the peers beyond MAX_PEERS.
constexpr const char* OTHER_PEERS = "other peers";

}  // namespace

RefusalLog::RefusalLog(Writer writer) : fWriter(std::move(writer)) {}

void RefusalLog::refused(const std::string& peer, const std::string& line, Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(fLock);
    flushLocked(now);
    const bool known = fPeers.count(peer) != 0;
    // A new peer gets its own entry only while fewer than MAX_PEERS are tracked: with 256 present,
    // a 257th address is counted under OTHER_PEERS.
    const std::string key = known || fPeers.size() < MAX_PEERS ? peer : OTHER_PEERS;
    auto [entry, fresh] = fPeers.try_emplace(key);
    Window& window = entry->second;
    if (fresh) {
        window.start = now;
        fNextEnd = std::min(fNextEnd, now + WINDOW);
    }
    if (window.logged < LINES_PER_PEER) {
        ++window.logged;
        fWriter(line);
    } else {
        ++window.unlogged;
    }
}

void RefusalLog::flush(Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(fLock);
    flushLocked(now);
}

void RefusalLog::flushLocked(Clock::time_point now)
{
    if (now < fNextEnd)
        return;
    // Recomputed from the windows that stay, so it is max again once the map is empty.
    fNextEnd = Clock::time_point::max();
    for (auto peer = fPeers.begin(); peer != fPeers.end();) {
        const Window& window = peer->second;
        if (now < window.start + WINDOW) {
            fNextEnd = std::min(fNextEnd, window.start + WINDOW);
            ++peer;
            continue;
        }
        writeCount(peer->first, window);
        peer = fPeers.erase(peer);
    }
}

void RefusalLog::flushAll()
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const auto& [peer, window] : fPeers)
        writeCount(peer, window);
    fPeers.clear();
    fNextEnd = Clock::time_point::max();
}

void RefusalLog::writeCount(const std::string& peer, const Window& window)
{
    if (window.unlogged > 0) {
        // A window that stayed within LINES_PER_PEER writes nothing.
        fWriter("WebServer: <handler> " + std::to_string(window.unlogged) + " more refused requests from <" + peer +
                "> were not logged.");
    }
}

}  // namespace tarvello
