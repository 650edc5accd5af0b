#include "platform/client/detailmemo.h"

namespace tarvello::clientlib {

void DetailMemo::keep(const std::string& path, const qel::JsonObject& detail, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(fLock);
    dropStale(now);
    fKept.insert_or_assign(path, Kept{detail, now});
}

std::optional<qel::JsonObject> DetailMemo::take(const std::string& path, Part part, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(fLock);
    dropStale(now);
    const auto found = fKept.find(path);
    if (found == fKept.end())
        return std::nullopt;
    Kept& kept = found->second;
    bool& taken = part == Part::Countdown ? kept.countdownTaken : kept.settingsTaken;
    if (taken)
        return std::nullopt;
    taken = true;
    std::optional<qel::JsonObject> detail(kept.detail);
    if (kept.countdownTaken && kept.settingsTaken)
        fKept.erase(found);
    return detail;
}

void DetailMemo::forget()
{
    const std::lock_guard<std::mutex> lock(fLock);
    fKept.clear();
}

// Called under the lock. A caller reads the clock before it waits for the
// lock, so a detail another thread kept in the meantime is younger than
// `now`: it is fresh, and the thread that kept it is about to take from it.
void DetailMemo::dropStale(Clock::time_point now)
{
    for (auto kept = fKept.begin(); kept != fKept.end();)
        kept = now - kept->second.at >= LIFETIME ? fKept.erase(kept) : std::next(kept);
}

}  // namespace tarvello::clientlib
