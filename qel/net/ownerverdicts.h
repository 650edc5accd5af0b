#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "qel/net/ownerround.h"

namespace qel {

// Judges the owners of connections whose requests wait for a verdict (may
// the user owning the client's socket administer?), on a thread of its own
// that serves no connection: a judge may wait for the system's group lists,
// which may be on the network. An owner not known yet is asked of the owner
// look again first, within the look's own bound; one still not found is
// never guessed: its verdict is no, and the judge is not asked. Verdicts
// are given one at a time, in the order their owners are known.
class OwnerVerdicts {
public:
    // A connection's handle for its server.
    using Id = std::uintptr_t;
    using Judge = std::function<bool(uid_t owner)>;
    // Asks the owner look about a connection's two ends; `found` is called
    // once, on another thread, with the owner, or nothing when the kernel
    // did not show it.
    using AskOwner =
        std::function<void(const ConnectionEnds& ends, std::function<void(std::optional<uid_t> owner)> found)>;
    // Called on the verdicts' thread with the owner found and the verdict.
    using Reached = std::function<void(Id id, std::optional<uid_t> owner, bool mayAdminister)>;

    OwnerVerdicts(Judge judge, AskOwner askOwner, Reached reached);
    // Waits for a judgement under way; those queued are dropped, and an
    // owner found later is not judged.
    ~OwnerVerdicts();
    OwnerVerdicts(const OwnerVerdicts&) = delete;
    OwnerVerdicts& operator=(const OwnerVerdicts&) = delete;

    // Queues the connection's judgement; never waits. Without an owner, its
    // ends are asked about first; without those either, the verdict is no.
    void judge(Id id, std::optional<uid_t> owner, const std::optional<ConnectionEnds>& ends);

private:
    class State;
    std::shared_ptr<State> fState;
    const AskOwner fAskOwner;
};

}  // namespace qel
