/*
 * Limits log lines per kind and subject. write and the flushes gather lines into a local list
 * while holding the lock, then hand them to the writer after it is released; count decides each
 * line, and flushLocked closes the windows that are over, turning each into at most one count
 * line.
 */
#include "service/requestlog.h"

#include <algorithm>

#include "qel/appguard.h"

namespace tarvello {

RequestLog::RequestLog(Writer writer) : fWriter(std::move(writer)) {}

void RequestLog::write(const Kind& kind, const std::string& subject, const std::string& line, Clock::time_point now)
{
    Lines due;
    {
        std::lock_guard<std::mutex> guard(fLock);
        // Closing due windows first lets a kind whose minute is over start a fresh window below.
        flushLocked(now, due);
        if (count(kind, subject, now))
            due.push_back({kind.level, line});
    }
    writeOut(due);
}

bool RequestLog::count(const Kind& kind, const std::string& subject, Clock::time_point now)
{
    // Kinds with the same words share one window, at the level of the first to arrive.
    auto [entry, fresh] = fWindows.try_emplace(kind.prefix + kind.counted + " " + kind.subjects);
    Window& window = entry->second;
    if (fresh) {
        window.kind = kind;
        window.start = now;
        fNextEnd = std::min(fNextEnd, now + WINDOW);
    }
    const auto about = window.loggedAbout.find(subject);
    const int loggedAbout = about == window.loggedAbout.end() ? 0 : about->second;
    // The last line of the kind's budget is kept for its count.
    if (window.logged < LINES_PER_KIND - 1 && loggedAbout < LINES_PER_SUBJECT) {
        ++window.logged;
        ++window.loggedAbout[subject];
        return true;
    }
    ++window.unlogged;
    // The first unlogged line always finds the set empty and is inserted, so a window with
    // unlogged above zero never has an empty set.
    if (window.unloggedAbout.size() < MAX_COUNTED_SUBJECTS)
        window.unloggedAbout.insert(subject);
    else if (window.unloggedAbout.count(subject) == 0)
        window.moreSubjects = true;
    return false;
}

void RequestLog::flush(Clock::time_point now)
{
    Lines due;
    {
        std::lock_guard<std::mutex> guard(fLock);
        flushLocked(now, due);
    }
    writeOut(due);
}

void RequestLog::flushLocked(Clock::time_point now, Lines& due)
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
        countLine(window, due);
        entry = fWindows.erase(entry);
    }
}

void RequestLog::flushAll()
{
    Lines due;
    {
        std::lock_guard<std::mutex> guard(fLock);
        for (const auto& [key, window] : fWindows)
            countLine(window, due);
        fWindows.clear();
        fNextEnd = Clock::time_point::max();
    }
    writeOut(due);
}

void RequestLog::writeOut(const Lines& lines) const
{
    for (const auto& [level, line] : lines)
        fWriter(level, line);
}

void RequestLog::countLine(const Window& window, Lines& due)
{
    if (window.unlogged == 0)
        return;
    const Kind& kind = window.kind;
    std::string about;
    // Lines left out about one address read "<addr>", about 5 addresses "5 <subjects>", and beyond
    // 256 "more than 256 <subjects>".
    if (window.moreSubjects)
        about = "more than " + std::to_string(MAX_COUNTED_SUBJECTS) + " " + kind.subjects;
    else if (window.unloggedAbout.size() > 1)
        about = std::to_string(window.unloggedAbout.size()) + " " + kind.subjects;
    else
        about = "<" + *window.unloggedAbout.begin() + ">";
    due.push_back({kind.level, kind.prefix + std::to_string(window.unlogged) + " more " + kind.counted + " " + about +
                                   " were not logged."});
}

}  // namespace tarvello
