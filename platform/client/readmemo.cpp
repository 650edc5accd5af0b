#include "platform/client/readmemo.h"

namespace tarvello::clientlib {

namespace {

// Called under the memo's lock. A caller reads the clock before it waits
// for the lock, so what another thread kept in the meantime is younger than
// `now`: it is fresh, and the thread that kept it is about to take from it.
template <class Map>
void dropOlder(Map& kept, ReadMemo::Clock::time_point now)
{
    for (auto entry = kept.begin(); entry != kept.end();)
        entry = now - entry->second.at >= ReadMemo::LIFETIME ? kept.erase(entry) : std::next(entry);
}

}  // namespace

void ReadMemo::keep(const std::string& path, const qel::JsonObject& detail, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(fLock);
    dropStale(now);
    fDetails.insert_or_assign(path, KeptDetail{detail, now});
}

std::optional<qel::JsonObject> ReadMemo::take(const std::string& path, Part part, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(fLock);
    dropStale(now);
    const auto found = fDetails.find(path);
    if (found == fDetails.end())
        return std::nullopt;
    KeptDetail& kept = found->second;
    bool& taken = part == Part::Countdown ? kept.countdownTaken : kept.settingsTaken;
    if (taken)
        return std::nullopt;
    taken = true;
    std::optional<qel::JsonObject> detail(kept.detail);
    if (kept.countdownTaken && kept.settingsTaken)
        fDetails.erase(found);
    return detail;
}

void ReadMemo::keepList(const std::string& path, const std::vector<std::string>& ids, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(fLock);
    dropStale(now);
    fLists.insert_or_assign(path, KeptList{ids, now});
}

std::optional<std::vector<std::string>> ReadMemo::takeList(const std::string& path, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(fLock);
    dropStale(now);
    const auto found = fLists.find(path);
    if (found == fLists.end())
        return std::nullopt;
    std::optional<std::vector<std::string>> ids(std::move(found->second.ids));
    fLists.erase(found);
    return ids;
}

void ReadMemo::forget()
{
    const std::lock_guard<std::mutex> lock(fLock);
    fDetails.clear();
    fLists.clear();
}

void ReadMemo::dropStale(Clock::time_point now)
{
    dropOlder(fDetails, now);
    dropOlder(fLists, now);
}

}  // namespace tarvello::clientlib
