#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "qel/filedescriptor.h"
#include "qel/net/connectionhandover.h"
#include "qel/net/connectionpeer.h"
#include "qel/net/ownerlookout.h"
#include "qel/net/privilegedports.h"

namespace qel {

// Accepts an HTTP server's connections on a thread of its own and hands each
// to the HTTP library once its group is known, so that the library's event
// thread never waits for what another user controls. The group is decided
// once per connection, here:
// - another computer's connection by its address, at once;
// - a connection of this computer from a privileged port (PrivilegedPorts)
//   as "privileged port", at once;
// - any other of this computer by the user owning the client's socket, once
//   the owner look (OwnerLookout) answers, or as "user not shown" when it
//   has not answered within LOOK_BOUND; a later answer is thrown away.
// Connections waiting for their look are not handed over and hold no place;
// at most MAX_WAITING wait, and past that the oldest goes on unseen, as
// "user not shown", as its deadline would have placed it. They never
// hold up the accepting: a connection that needs no look is handed over as
// soon as it is accepted.
//
// The library takes no more connections than its limit, and would close a
// newcomer unseen past it; and it starts every connection handed to it
// before it reads any: connections are handed over only while the library
// has room, a few at a time (ConnectionHandover), and stay in the listen
// queue meanwhile. A process out of descriptors pauses the accepting a moment
// rather than spin on a listener it cannot empty.
//
// At its start it asks the look about a connection it opens to itself; where
// socket diagnostics do not answer it right, a warning says which way the
// owners are found: the kernel's socket table, or none (within LOOK_BOUND),
// without delaying the start.
class ConnectionAcceptor {
public:
    // Hands a connection to the library; false when the library did not
    // take it (and closed its socket).
    using HandOver = std::function<bool(int socket, const sockaddr* address, socklen_t length)>;
    // Tells the administrator something the server cannot do as it should.
    using Warn = std::function<void(const std::string& text)>;

    // An answer of the look later than this is not waited for.
    static constexpr std::chrono::seconds LOOK_BOUND{1};
    // An answer asked again for a connection's verdict is waited for this
    // long: the connection waits parked, holding nothing up, and an owner
    // the look finds late is better than one taken for not shown.
    static constexpr std::chrono::seconds ASKED_AGAIN_BOUND{5};
    // Connections waiting for their look at one time, at most.
    static constexpr std::size_t MAX_WAITING = 256;

    // On the thread that made the listening socket (whose network namespace
    // the look and the privileged ports belong to); takes the socket. Warns
    // when the privileged-port rule is off.
    ConnectionAcceptor(int listener, unsigned int libraryLimit, Warn warn);
    // Stops, closes the waiting connections and the listener; waits for the
    // look's thread about a second at most (see OwnerLookout).
    ~ConnectionAcceptor();
    ConnectionAcceptor(const ConnectionAcceptor&) = delete;
    ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

    // Starts accepting, handing connections over through `handOver`.
    void start(HandOver handOver);
    // Nothing is handed over once this returns; waits only for the
    // accepting thread, which never waits for the look.
    void stop();

    // On the library's event thread: a handed connection is served from now
    // on; its group, unless the record is not that connection's.
    std::optional<ConnectionPeer> started(int socket, const std::string& address)
    {
        return fHandover.started(socket, address);
    }
    // On the library's event thread: a served connection is closed.
    void closed() { fHandover.closed(); }

    // From any thread: asks the owner look again about a connection's two
    // ends, for a connection whose owner was not looked at or not shown.
    // `found` is called once on the accepting thread, which it must not
    // hold, with the owner or nothing, within ASKED_AGAIN_BOUND; never once
    // the acceptor stopped.
    void askAgain(const ConnectionEnds& ends, std::function<void(std::optional<uid_t> owner)> found);

private:
    using Clock = std::chrono::steady_clock;

    struct Accepted {
        int socket;
        sockaddr_storage address;
        socklen_t length;
    };
    struct Waiting {
        Accepted connection;
        Clock::time_point deadline;
    };
    struct Ready {
        Accepted connection;
        ConnectionPeer peer;
    };
    // A question asked again about a served connection.
    struct AskedAgain {
        ConnectionEnds ends;
        std::function<void(std::optional<uid_t>)> found;
        Clock::time_point deadline;
    };
    // A connection the server opened to itself, to find whether the look
    // answers.
    struct SelfCheck {
        SelfCheck(int client, int server, Clock::time_point deadline)
            : client(client), server(server), deadline(deadline)
        {
        }
        FileDescriptor client;
        FileDescriptor server;
        Clock::time_point deadline;
    };

    void run();
    // Waits for the next thing to do: the listener (while the library has
    // room), an answer of the look, a deadline or a wake-up.
    void waitForWork();
    void acceptSome();
    void place(Accepted connection);
    void askOwner(Accepted connection);
    void takeAnswers();
    void askQueuedAgain();
    void placeUnanswered();
    void handReady();
    void openSelfCheck();
    // Says which way the owners of local connections are found, unless it
    // is the diagnostics' as it should be; nothing when no answer came.
    void judgeSelfCheck(const std::optional<OwnerLookout::Answer>& answer);
    void wake();

    FileDescriptor fListener;
    FileDescriptor fWakeUp;
    const PrivilegedPorts fPrivilegedPorts;
    Warn fWarn;
    ConnectionHandover fHandover;
    OwnerLookout fLookout;
    HandOver fHandOver;
    std::atomic<bool> fStopping{false};
    std::thread fThread;

    // On the accepting thread only.
    OwnerLookout::Ticket fLastTicket = 0;
    // By ticket, so oldest first.
    std::map<OwnerLookout::Ticket, Waiting> fWaiting;
    std::deque<Ready> fReady;
    std::optional<SelfCheck> fSelfCheck;
    // Questions asked again, by ticket.
    std::map<OwnerLookout::Ticket, AskedAgain> fAskedAgain;

    // Questions to ask again, from any thread.
    std::mutex fAgainLock;
    std::vector<AskedAgain> fToAskAgain;
    // Accepting waits until then after the process ran out of descriptors.
    Clock::time_point fAcceptPausedUntil{};
};

}  // namespace qel
