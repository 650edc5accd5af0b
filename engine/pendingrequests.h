#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tarvello {

// What the engine's cycle carries out for an interface operation, in the
// order it serves them: the stored settings first, then countdowns, then
// the rest.
enum class RequestKind {
    MailCfg,
    EventApp,
    DialCfg,
    ShutCfg,
    Schedule,
    TavConfig,
    NotifyConfig,
    Shutdown,
    Daskor,
    Cancel,
    UserTexts,
    ColorEvent,
    ClearEvents,
    Delete,
};

constexpr size_t REQUEST_KIND_COUNT = static_cast<size_t>(RequestKind::Delete) + 1;

// The name of a kind for log lines, such as "TavConfig".
const char* requestKindName(RequestKind kind);

// Whether serving the kind only writes settings that are already in memory.
bool isSettingsWrite(RequestKind kind);

// Whether serving the kind needs the database: all but the countdowns'
// start and cancel, whose event rows are written when it can take them.
bool needsDataBase(RequestKind kind);

struct PendingRequest {
    RequestKind kind;
    // The device; empty for the general and notification settings.
    std::string id;
};

// Requests waiting for the cycle, one queue per kind: every device's request
// waits its turn, and a device asking again before it was served is queued
// once. Not locked: the engine guards it with its lock.
class PendingRequests {
public:
    // A kind of one device needs its id; an empty one queues nothing. The
    // general and notification settings ignore the id.
    void add(RequestKind kind, const std::string& id = std::string());
    bool empty() const;
    // Whether a request of the kind waits for the device (any id for the
    // general and notification settings).
    bool contains(RequestKind kind, const std::string& id = std::string()) const;
    // The oldest request of the first kind in serving order that has one,
    // taken out of its queue; without the database, of the first kind
    // that needs none.
    std::optional<PendingRequest> takeNext(bool withDataBase = true);
    // Every waiting settings write, in serving order, taken out.
    std::vector<PendingRequest> takeSettingsWrites();

private:
    std::array<std::deque<std::string>, REQUEST_KIND_COUNT> fQueues;
};

}  // namespace tarvello
