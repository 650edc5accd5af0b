#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tarvello {

// What the engine's cycle carries out for an interface operation, in the
// order it serves them: first the commands' countdowns and event rows, then
// the writes that it stores together in one durable commit.
enum class RequestKind {
    // The event row of a cancel that stopped running countdowns.
    Cancel,
    // A manual shutdown: its countdown and event row.
    Shutdown,
    // The event row of a Daskor countdown, which started with the order.
    Daskor,
    ColorEvent,
    MailCfg,
    EventApp,
    DialCfg,
    ShutCfg,
    Schedule,
    TavConfig,
    NotifyConfig,
    UserTexts,
    ClearEvents,
    Delete,
};

constexpr size_t REQUEST_KIND_COUNT = static_cast<size_t>(RequestKind::Delete) + 1;

// The name of a kind for log lines, such as "TavConfig".
const char* requestKindName(RequestKind kind);

// Whether the kind writes to the database what memory already holds, and was
// answered as done: the settings, the user texts, the cleared event
// settings and the deletion of a device's row.
bool isStoredWrite(RequestKind kind);

// The kind whose waiting request one of this kind replaces, since both
// decide the same row and the one answered last must stand: the event
// settings of a device and their clearing; the user texts of a device, which
// write its device list row, and its deletion, which removes it.
std::optional<RequestKind> replacedKind(RequestKind kind);

struct PendingRequest {
    RequestKind kind;
    // The device; empty for the general and notification settings.
    std::string id;
    // Which asking this is: a write asked again gets a new one.
    uint64_t asked = 0;
};

// Requests waiting for the cycle, one queue per kind: every device's request
// waits its turn, and a device asking again before it was served is queued
// once, the latest asking standing for all. Not locked: the engine guards it
// with its lock.
class PendingRequests {
public:
    // A kind of one device needs its id; an empty one queues nothing. The
    // general and notification settings ignore the id. A request replaces
    // the device's waiting one of its replacedKind().
    void add(RequestKind kind, const std::string& id = std::string());
    // Takes a device's request of the kind out; whether one waited.
    bool remove(RequestKind kind, const std::string& id);
    bool empty() const;
    // Whether a request of the kind waits for the device (any id for the
    // general and notification settings).
    bool contains(RequestKind kind, const std::string& id = std::string()) const;
    // Whether memory's record of a settings kind is newer than the stored
    // row: its write waits, or, for the event settings, their clearing.
    bool supersedesStored(RequestKind kind, const std::string& id = std::string()) const;
    // Every waiting command, in serving order, taken out.
    std::vector<PendingRequest> takeCommands();
    // Every waiting stored write, in serving order; they stay queued until
    // storedWrites() says they are on disk.
    std::vector<PendingRequest> storedWrites() const;
    // The writes are on disk: each leaves the queue unless it was asked
    // again meanwhile, for a newer record that is not.
    void markStored(const std::vector<PendingRequest>& writes);

private:
    struct Waiting {
        std::string id;
        uint64_t asked;
    };
    std::deque<Waiting>& queue(RequestKind kind);
    const std::deque<Waiting>& queue(RequestKind kind) const;

    std::array<std::deque<Waiting>, REQUEST_KIND_COUNT> fQueues;
    uint64_t fAsked = 0;
};

}  // namespace tarvello
