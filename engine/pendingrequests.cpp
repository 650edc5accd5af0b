#include "engine/pendingrequests.h"

#include <algorithm>

#include "qel/appguard.h"

namespace tarvello {

namespace {

bool isForDevice(RequestKind kind)
{
    return kind != RequestKind::TavConfig && kind != RequestKind::NotifyConfig;
}

}  // namespace

const char* requestKindName(RequestKind kind)
{
    static constexpr std::array<const char*, REQUEST_KIND_COUNT> NAMES{
        "MailCfg",  "EventApp", "DialCfg", "ShutCfg",   "Schedule",   "TavConfig",   "NotifyConfig",
        "Shutdown", "Daskor",   "Cancel",  "UserTexts", "ColorEvent", "ClearEvents", "Delete",
    };
    return NAMES.at(static_cast<size_t>(kind));
}

bool isSettingsWrite(RequestKind kind)
{
    return kind <= RequestKind::NotifyConfig;
}

bool needsDataBase(RequestKind kind)
{
    return kind != RequestKind::Shutdown && kind != RequestKind::Daskor && kind != RequestKind::Cancel;
}

void PendingRequests::add(RequestKind kind, const std::string& id)
{
    const std::string key = isForDevice(kind) ? id : std::string();
    if (isForDevice(kind) && key.empty())
        return;
    std::deque<std::string>& queue = fQueues.at(static_cast<size_t>(kind));
    if (std::find(queue.begin(), queue.end(), key) == queue.end())
        queue.push_back(key);
}

bool PendingRequests::empty() const
{
    return std::all_of(fQueues.begin(), fQueues.end(), [](const auto& queue) { return queue.empty(); });
}

bool PendingRequests::contains(RequestKind kind, const std::string& id) const
{
    const std::deque<std::string>& queue = fQueues.at(static_cast<size_t>(kind));
    const std::string key = isForDevice(kind) ? id : std::string();
    return std::find(queue.begin(), queue.end(), key) != queue.end();
}

std::optional<PendingRequest> PendingRequests::takeNext(bool withDataBase)
{
    for (size_t kind = 0; kind < REQUEST_KIND_COUNT; ++kind) {
        std::deque<std::string>& queue = fQueues[kind];
        if (!queue.empty() && (withDataBase || !needsDataBase(static_cast<RequestKind>(kind)))) {
            PendingRequest next{static_cast<RequestKind>(kind), queue.front()};
            queue.pop_front();
            return next;
        }
    }
    return std::nullopt;
}

std::vector<PendingRequest> PendingRequests::takeSettingsWrites()
{
    std::vector<PendingRequest> writes;
    for (size_t kind = 0; kind < REQUEST_KIND_COUNT && isSettingsWrite(static_cast<RequestKind>(kind)); ++kind) {
        for (const std::string& id : fQueues[kind])
            writes.push_back({static_cast<RequestKind>(kind), id});
        fQueues[kind].clear();
    }
    return writes;
}

}  // namespace tarvello
