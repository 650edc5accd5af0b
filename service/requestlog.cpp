#include "service/requestlog.h"

#include <algorithm>

#include "qel/appguard.h"

namespace tarvello {

RequestLog::RequestLog(Writer writer) : fWriter(std::move(writer)) {}

void RequestLog::write(const Kind& kind, const std::string& subject, const std::string& line, Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(fLock);
    flushLocked(now);
    const std::string kindKey = kind.prefix + kind.counted;
    Key key{kindKey, subject};
    if (fWindows.count(key) == 0 && fWindows.size() >= MAX_KEYS)
        key.second = kind.others;
    auto [entry, fresh] = fWindows.try_emplace(key);
    Window& window = entry->second;
    if (fresh) {
        window.kind = kind;
        window.subject = key.second;
        window.start = now;
        fNextEnd = std::min(fNextEnd, now + WINDOW);
    }
    if (window.logged < LINES_PER_KEY) {
        ++window.logged;
        fWriter(kind.level, line);
    } else {
        ++window.unlogged;
    }
}

void RequestLog::flush(Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(fLock);
    flushLocked(now);
}

void RequestLog::flushLocked(Clock::time_point now)
{
    if (now < fNextEnd)
        return;
    fNextEnd = Clock::time_point::max();
    for (auto entry = fWindows.begin(); entry != fWindows.end();) {
        const Window& window = entry->second;
        if (now < window.start + WINDOW) {
            fNextEnd = std::min(fNextEnd, window.start + WINDOW);
            ++entry;
            continue;
        }
        writeCount(window);
        entry = fWindows.erase(entry);
    }
}

void RequestLog::flushAll()
{
    std::lock_guard<std::mutex> guard(fLock);
    for (const auto& [key, window] : fWindows)
        writeCount(window);
    fWindows.clear();
    fNextEnd = Clock::time_point::max();
}

void RequestLog::writeCount(const Window& window)
{
    if (window.unlogged == 0)
        return;
    fWriter(window.kind.level, window.kind.prefix + std::to_string(window.unlogged) + " more " + window.kind.counted +
                                   " <" + window.subject + "> were not logged.");
}

}  // namespace tarvello
