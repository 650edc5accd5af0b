#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qel/net/ownerround.h"
#include "qel/net/sockettable.h"

namespace qel {

// Asks the kernel's socket diagnostics, on a thread of its own, which user
// owns the client's end of local connections. Before Linux 6.9 every such
// question waits for a kernel mutex that any user's dump of the socket
// table holds, for seconds: so nobody else's thread ever waits for this
// one. Questions are queued and answers taken without waiting; a question
// still unsent at its deadline is dropped, since its asker has stopped
// waiting for it. What each answer is believed for: see OwnerRound.
//
// A round asks every question then waiting, up to a cap, in one send, and
// waits for the answers no longer than its questions' deadlines. Answers the
// kernel dropped for want of room are asked again before their deadline; a
// diagnostics socket that failed is closed, and opened again at the next
// round.
//
// Where the diagnostics have not answered a question within TABLE_AFTER, or
// cannot be asked (refused, failed), a second thread of the look reads the
// kernel's socket table (SocketTable), which needs neither netlink nor the
// diagnostics' mutex, once for all the questions waiting then. An owner it
// shows is the answer. One it does not show is left to the diagnostics until
// the deadline; without diagnostics, or when they failed, the question is
// answered with no owner, as it is at once when the table cannot be read
// either. Each question is answered once, by the first way that answers.
class OwnerLookout {
public:
    using Clock = std::chrono::steady_clock;
    using Ticket = std::uint64_t;

    // How long the diagnostics have before the socket table is read: they
    // answer within microseconds unless held in the kernel.
    static constexpr std::chrono::milliseconds TABLE_AFTER{100};

    enum class Source { Diagnostics, SocketTable };
    struct Answer {
        Ticket ticket;
        // Nothing when the kernel did not show a live client's owner.
        std::optional<uid_t> owner;
        // Which way answered.
        Source source;
    };

    // Opens the diagnostics socket in the calling thread's network
    // namespace, where every question is then asked, and starts the thread.
    OwnerLookout();
    // The same, with the diagnostics socket opened by `openDiagnostics` (a
    // descriptor, or -1 when it cannot be): tests stand in for the kernel.
    explicit OwnerLookout(std::function<int()> openDiagnostics);
    // And the socket table read by `readTable` (nothing when it cannot be
    // read).
    OwnerLookout(std::function<int()> openDiagnostics, std::function<std::optional<SocketTable>()> readTable);
    // Stops the thread, waiting for it about a second at most: a send held
    // on the kernel's mutex cannot be interrupted, and such a thread ends on
    // its own later.
    ~OwnerLookout();
    OwnerLookout(const OwnerLookout&) = delete;
    OwnerLookout& operator=(const OwnerLookout&) = delete;

    // Queues a question; never waits for the kernel.
    void ask(Ticket ticket, const ConnectionEnds& ends, Clock::time_point deadline);
    // The answers that arrived since the last call; never waits.
    std::vector<Answer> takeAnswers();
    // Readable while answers wait to be taken, for the asker's poll.
    int answersReadyFd() const;
    // False while the diagnostics socket is closed: it could not be opened,
    // or a send or receive on it failed (it is opened again at the next
    // round, and until then questions go to the socket table at once).
    bool diagnosticsOpen() const;

private:
    class State;
    std::shared_ptr<State> fState;
};

}  // namespace qel
