/*
 * Keeps one queue of keys per request kind, where the key is the device id or the empty string for
 * the two settings kinds, and each entry carries a stamp from the running counter fAsked. add
 * queues a key or gives it a new stamp, first removing the paired kind that decides the same row.
 * takeCommands drains the kinds ahead of MailCfg, while storedWrites only copies out the later
 * ones. markStored then drops just the entries whose stamp still matches, so a write asked again
 * in the meantime stays queued.
 */
#include "engine/pendingrequests.h"

#include <algorithm>

#include "qel/appguard.h"

namespace tarvello {

namespace {

bool isForDevice(RequestKind kind)
{
    // Every kind except the general and notification settings belongs to one device.
    return kind != RequestKind::TavConfig && kind != RequestKind::NotifyConfig;
}

std::string keyOf(RequestKind kind, const std::string& id)
{
    // The two settings kinds share the empty key, so any id given to them finds the same entry:
    // add(TavConfig, "x") and contains(TavConfig, "y") meet.
    return isForDevice(kind) ? id : std::string();
}

}  // namespace

const char* requestKindName(RequestKind kind)
{
    static constexpr std::array<const char*, REQUEST_KIND_COUNT> NAMES{
        "Cancel",   "Shutdown",     "Daskor",       "ColorEvent", "MailCfg",   "EventApp",    "DialCfg",
        "ShutCfg",  "Schedule",     "TavConfig",    "NotifyConfig", "UserTexts", "ClearEvents", "Delete",
    };
    // NAMES must list the kinds in enum order, and at() throws std::out_of_range for a value
    // outside it.
    return NAMES.at(static_cast<size_t>(kind));
}

bool isStoredWrite(RequestKind kind)
{
    // This depends on enum order: MailCfg and every later kind is a stored write, and the four
    // kinds before it are commands.
    return kind >= RequestKind::MailCfg;
}

std::optional<RequestKind> replacedKind(RequestKind kind)
{
    if (kind == RequestKind::EventApp)
        return RequestKind::ClearEvents;
    if (kind == RequestKind::ClearEvents)
        return RequestKind::EventApp;
    if (kind == RequestKind::UserTexts)
        return RequestKind::Delete;
    if (kind == RequestKind::Delete)
        return RequestKind::UserTexts;
    return std::nullopt;
}

std::deque<PendingRequests::Waiting>& PendingRequests::queue(RequestKind kind)
{
    return fQueues.at(static_cast<size_t>(kind));
}

const std::deque<PendingRequests::Waiting>& PendingRequests::queue(RequestKind kind) const
{
    return fQueues.at(static_cast<size_t>(kind));
}

void PendingRequests::add(RequestKind kind, const std::string& id)
{
    const std::string key = keyOf(kind, id);
    // A device kind with an empty id is dropped, while the settings kinds arrive here with the
    // empty key and go on.
    if (isForDevice(kind) && key.empty())
        return;
    // Whichever of the two comes last decides what the table holds.
    if (const std::optional<RequestKind> replaced = replacedKind(kind))
        remove(*replaced, key);
    std::deque<Waiting>& waiting = queue(kind);
    const auto found = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.id == key; });
    // A new key joins the back, keeping first-ask order, and a repeat keeps its place but takes a
    // fresh stamp: with fAsked at 4, adding "a" twice stamps 5 and then 6.
    if (found == waiting.end())
        waiting.push_back({key, ++fAsked});
    else
        found->asked = ++fAsked;
}

bool PendingRequests::remove(RequestKind kind, const std::string& id)
{
    std::deque<Waiting>& waiting = queue(kind);
    const std::string key = keyOf(kind, id);
    const auto found = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.id == key; });
    if (found == waiting.end())
        return false;
    waiting.erase(found);
    return true;
}

bool PendingRequests::empty() const
{
    return std::all_of(fQueues.begin(), fQueues.end(), [](const auto& waiting) { return waiting.empty(); });
}

bool PendingRequests::contains(RequestKind kind, const std::string& id) const
{
    const std::deque<Waiting>& waiting = queue(kind);
    const std::string key = keyOf(kind, id);
    return std::any_of(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.id == key; });
}

bool PendingRequests::supersedesStored(RequestKind kind, const std::string& id) const
{
    // The event settings also count as newer while a clearing waits for the device, since that
    // clearing replaced any waiting EventApp.
    return contains(kind, id) || (kind == RequestKind::EventApp && contains(RequestKind::ClearEvents, id));
}

std::vector<PendingRequest> PendingRequests::takeCommands()
{
    std::vector<PendingRequest> commands;
    // The loop stops at the first stored-write kind, so only the commands ahead of MailCfg are
    // drained, kind by kind in enum order.
    for (size_t kind = 0; kind < REQUEST_KIND_COUNT && !isStoredWrite(static_cast<RequestKind>(kind)); ++kind) {
        for (const Waiting& waiting : fQueues[kind])
            commands.push_back({static_cast<RequestKind>(kind), waiting.id, waiting.asked});
        fQueues[kind].clear();
    }
    return commands;
}

std::vector<PendingRequest> PendingRequests::storedWrites() const
{
    std::vector<PendingRequest> writes;
    for (size_t kind = 0; kind < REQUEST_KIND_COUNT; ++kind) {
        if (!isStoredWrite(static_cast<RequestKind>(kind)))
            continue;
        for (const Waiting& waiting : fQueues[kind])
            writes.push_back({static_cast<RequestKind>(kind), waiting.id, waiting.asked});
    }
    return writes;
}

void PendingRequests::markStored(const std::vector<PendingRequest>& writes)
{
    for (const PendingRequest& write : writes) {
        std::deque<Waiting>& waiting = queue(write.kind);
        // Both the id and the stamp must match, so a write listed with stamp 5 but asked again as
        // 6 stays queued for the next commit.
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [&](const Waiting& w) { return w.id == write.id && w.asked == write.asked; }),
                      waiting.end());
    }
}

}  // namespace tarvello
