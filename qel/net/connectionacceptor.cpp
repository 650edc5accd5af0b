/*
 * Runs a thread of its own that accepts connections from the listener, sorts each into a peer
 * group, and passes it to the HandOver callback only while ConnectionHandover says the library has
 * room. Each round of run() polls the eventfd, the look's answer descriptor and the listener, then
 * sends questions queued by askAgain, takes answers, expires deadlines and hands over what is
 * ready before it accepts more. A connection goes through place(), either straight into fReady or
 * into fWaiting under a ticket until an answer or its deadline moves it to fReady. fToAskAgain,
 * under fAgainLock, and fHandover, which locks itself, are the state used from other threads; the
 * rest belongs to the accepting thread once start() runs. The constructor opens the self-check
 * before any thread exists.
 */
#include "qel/net/connectionacceptor.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "qel/appguard.h"
#include "qel/net/computeraddresses.h"

namespace qel {

namespace {

// Accepted in one go before the answers and deadlines are seen to again.
constexpr int ACCEPT_BATCH = 64;
// Handed to the library and not started yet, at most: the few the library
// would accept by itself before it reads again.
constexpr unsigned int HANDED_PER_BATCH = 10;
// How long accepting pauses when the process or the system is out of
// descriptors or memory: the listener stays readable meanwhile, and
// polling it again at once would only spin.
constexpr std::chrono::milliseconds OUT_OF_RESOURCES_PAUSE{100};
// The ticket of the start's own connection; those of accepted ones follow.
constexpr OwnerLookout::Ticket SELF_CHECK_TICKET = 0;

// The port in host order for IPv4 and IPv6; 0 for any other family.
unsigned int portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

const sockaddr* asAddress(const sockaddr_storage& address) { return reinterpret_cast<const sockaddr*>(&address); }

// Pairs the peer address that accept gave with the socket's own local address from getsockname;
// nothing when getsockname fails, which the callers treat as an owner that cannot be asked about.
std::optional<ConnectionEnds> endsOf(int socket, const sockaddr_storage& peer)
{
    ConnectionEnds ends;
    ends.client = peer;
    socklen_t length = sizeof(ends.server);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&ends.server), &length) != 0)
        return std::nullopt;
    return ends;
}

// After these errors the listener stays readable, but accept cannot succeed until descriptors or
// memory free up, so acceptSome pauses instead of going back to poll at once.
bool outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A connection from a fresh loopback listener to itself, both ends
// blocking: on loopback the handshake is over when connect() returns.
// Nothing when any step fails.
std::optional<std::pair<int, int>> connectionToItself()
{
    // The listener is a FileDescriptor and closes on every return; the client is a raw descriptor
    // and is closed by hand on each failure after it opens.
    const FileDescriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port zero lets the kernel pick one; getsockname then reads the chosen port back into
    // address, so connect targets it.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener.get() < 0 || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener.get(), 1) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0)
        return std::nullopt;
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(client);
        return std::nullopt;
    }
    // The caller owns both returned descriptors; the server end is nonblocking like every accepted
    // connection.
    const int server = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (server < 0) {
        close(client);
        return std::nullopt;
    }
    return std::make_pair(client, server);
}

}  // namespace

// fHandover gets wake() as its room callback, so started() and closed() on the event thread can
// end a poll that left out the listener for lack of room.
ConnectionAcceptor::ConnectionAcceptor(int listener, unsigned int libraryLimit, Warn warn)
    : fListener(listener),
      fWakeUp(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      fPrivilegedPorts(PrivilegedPorts::ofThisNamespace()),
      fWarn(std::move(warn)),
      fHandover(libraryLimit, HANDED_PER_BATCH, [this] { wake(); })
{
    if (!fPrivilegedPorts.isOn())
        fWarn("Connections of this computer from privileged ports are not known as the shutdown agent's: " +
              fPrivilegedPorts.whyOff() + ".");
    if (const std::string unknown = ComputerAddresses::unknownFamilies(); !unknown.empty())
        fWarn(unknown);
    // Asked before start(); its answer is taken on the accepting thread by takeAnswers, or its
    // deadline by placeUnanswered.
    openSelfCheck();
}

ConnectionAcceptor::~ConnectionAcceptor()
{
    // The thread must be joined before fWaiting and fReady are touched; only sockets never handed
    // over are closed here, because handed ones belong to the library.
    stop();
    for (const auto& waiting : fWaiting)
        close(waiting.second.connection.socket);
    for (const Ready& ready : fReady)
        close(ready.connection.socket);
}

void ConnectionAcceptor::start(HandOver handOver)
{
    // Set before the thread starts, so run() never calls an empty HandOver.
    fHandOver = std::move(handOver);
    fThread = std::thread([this] { run(); });
}

void ConnectionAcceptor::stop()
{
    // Returns at once when no thread runs or it was joined already, so the destructor may call it
    // after an explicit stop().
    if (!fThread.joinable())
        return;
    // Set before the wake-up, so the thread sees it when poll returns; run() checks it right after
    // waitForWork().
    fStopping = true;
    wake();
    fThread.join();
}

void ConnectionAcceptor::wake()
{
    // Writes add to the eventfd counter, and the single read in waitForWork() takes the whole
    // count, so several wake-ups before one read make one round.
    const std::uint64_t one = 1;
    // A full counter still wakes the thread.
    [[maybe_unused]] const ssize_t written = write(fWakeUp.get(), &one, sizeof(one));
}

void ConnectionAcceptor::run()
{
    // handReady() comes first so room freed since the last round is used before sleeping.
    while (!fStopping) {
        handReady();
        waitForWork();
        if (fStopping)
            break;
        askQueuedAgain();
        takeAnswers();
        placeUnanswered();
        handReady();
        // New connections are accepted only once every sorted one is handed over, so they never
        // overtake those, and not during an out-of-resources pause.
        if (fReady.empty() && Clock::now() >= fAcceptPausedUntil)
            acceptSome();
    }
}

void ConnectionAcceptor::waitForWork()
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> until;
    // Keeps the earliest of all candidate deadlines; until stays empty when there is none, and
    // poll then waits without a timeout.
    const auto earliest = [&until](Clock::time_point when) { until = until ? std::min(*until, when) : when; };
    // Connections are taken only when the library can take them.
    const bool room = fHandover.hasRoom(now);
    // The listener is watched only when a connection could go somewhere; a full listen queue would
    // otherwise keep poll returning at once.
    const bool accepting = room && fReady.empty();
    if (accepting && now < fAcceptPausedUntil)
        earliest(fAcceptPausedUntil);
    // A connection the library dropped unstarted holds room until then.
    if (!room) {
        // Nothing wakes the thread when hasRoom() would drop a stale record, so the oldest
        // record's drop time bounds the sleep.
        if (const std::optional<Clock::time_point> dropped = fHandover.nextDropped())
            earliest(*dropped);
    }
    if (!fWaiting.empty())
        earliest(fWaiting.begin()->second.deadline);
    for (const auto& asked : fAskedAgain)
        earliest(asked.second.deadline);
    if (fSelfCheck)
        earliest(fSelfCheck->deadline);

    // poll ignores an entry whose descriptor is -1; the answers entry only wakes the thread,
    // takeAnswers() collects them.
    pollfd watched[3] = {
        {fWakeUp.get(), POLLIN, 0},
        {fLookout.answersReadyFd(), POLLIN, 0},
        {accepting && now >= fAcceptPausedUntil ? fListener.get() : -1, POLLIN, 0},
    };
    int timeout = -1;
    if (until) {
        // Rounded up so the wait never ends before the deadline: 2.3 ms left gives 3; a deadline
        // already past gives 0 and poll returns at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
        timeout = static_cast<int>(std::max<long long>(0, left));
    }
    // Only the eventfd is drained here; a failed or interrupted poll just lets run() go round
    // again.
    if (poll(watched, 3, timeout) > 0 && (watched[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(fWakeUp.get(), &count, sizeof(count));
    }
}

void ConnectionAcceptor::acceptSome()
{
    // Stops once a connection stays in fReady, which means the handover filled up during place();
    // connections sent to the look go to fWaiting and do not stop the batch.
    for (int i = 0; i < ACCEPT_BATCH && fReady.empty() && fHandover.hasRoom(Clock::now()); ++i) {
        Accepted connection{};
        connection.length = sizeof(connection.address);
        connection.socket = accept4(fListener.get(), reinterpret_cast<sockaddr*>(&connection.address),
                                    &connection.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection.socket >= 0) {
            place(connection);
            continue;
        }
        const int error = errno;
        // These errors concern one connection only, so the next is tried; any other error, EAGAIN
        // included, ends the batch.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO)
            continue;
        if (outOfResources(error))
            fAcceptPausedUntil = Clock::now() + OUT_OF_RESOURCES_PAUSE;
        return;
    }
}

void ConnectionAcceptor::place(Accepted connection)
{
    // Another computer is grouped by address, a privileged port at once, and any other local
    // connection waits for the owner look.
    const sockaddr* address = asAddress(connection.address);
    // "This computer" is decided here once, and travels with the connection.
    if (!ComputerAddresses::ofThisComputer().has(address))
        fReady.push_back({connection, ConnectionPeer::otherComputer(addressText(address))});
    else if (fPrivilegedPorts.has(portOf(connection.address)))
        fReady.push_back({connection, ConnectionPeer::ofPrivilegedPort()});
    else
        askOwner(connection);
    // Hands over at once, so a connection needing no look does not wait for the next round and
    // fReady is empty again for acceptSome().
    handReady();
}

void ConnectionAcceptor::askOwner(Accepted connection)
{
    const std::optional<ConnectionEnds> ends = endsOf(connection.socket, connection.address);
    // Without both ends there is nothing to ask, so the connection goes on as owner not shown.
    if (!ends) {
        fReady.push_back({connection, ConnectionPeer::ofUser(std::nullopt)});
        return;
    }
    const Clock::time_point deadline = Clock::now() + LOOK_BOUND;
    // Tickets start at 1 here, so they never clash with the self-check's ticket 0, and each new
    // one is larger, which keeps fWaiting oldest first.
    fLookout.ask(++fLastTicket, *ends, deadline);
    fWaiting.emplace(fLastTicket, Waiting{connection, deadline});
    // The oldest is the next to be answered, often a client that sent its
    // request whole: closing it would let none through while the look
    // falls behind a burst. It goes on as its deadline would have placed it.
    if (fWaiting.size() > MAX_WAITING) {
        // The entry put last may be the one moved: with MAX_WAITING at 256, the 257th question
        // sends the oldest on as not shown, and its later answer finds no entry.
        fReady.push_back({fWaiting.begin()->second.connection, ConnectionPeer::ofUser(std::nullopt)});
        fWaiting.erase(fWaiting.begin());
    }
}

void ConnectionAcceptor::askAgain(const ConnectionEnds& ends, std::function<void(std::optional<uid_t>)> found)
{
    {
        const std::lock_guard<std::mutex> lock(fAgainLock);
        // The deadline stays empty here; askQueuedAgain() sets it on the accepting thread when the
        // question is actually sent.
        fToAskAgain.push_back({ends, std::move(found), Clock::time_point()});
    }
    wake();
}

void ConnectionAcceptor::askQueuedAgain()
{
    std::vector<AskedAgain> asked;
    {
        const std::lock_guard<std::mutex> lock(fAgainLock);
        // Swapping keeps the lock short; the look is asked outside it.
        asked.swap(fToAskAgain);
    }
    for (AskedAgain& question : asked) {
        question.deadline = Clock::now() + ASKED_AGAIN_BOUND;
        // Shares fLastTicket with askOwner(), so a ticket picks out exactly one of fWaiting and
        // fAskedAgain.
        fLookout.ask(++fLastTicket, question.ends, question.deadline);
        fAskedAgain.emplace(fLastTicket, std::move(question));
    }
}

void ConnectionAcceptor::takeAnswers()
{
    for (const OwnerLookout::Answer& answer : fLookout.takeAnswers()) {
        // Ticket 0 is only ever the self-check's.
        if (answer.ticket == SELF_CHECK_TICKET) {
            judgeSelfCheck(answer);
            continue;
        }
        const auto again = fAskedAgain.find(answer.ticket);
        if (again != fAskedAgain.end()) {
            // The callback runs on the accepting thread, here or in placeUnanswered(), and its
            // entry is erased so it runs once.
            again->second.found(answer.owner);
            fAskedAgain.erase(again);
            continue;
        }
        // An answer after its connection's deadline finds nothing.
        const auto found = fWaiting.find(answer.ticket);
        if (found == fWaiting.end())
            continue;
        fReady.push_back({found->second.connection, ConnectionPeer::ofUser(answer.owner)});
        fWaiting.erase(found);
    }
}

void ConnectionAcceptor::placeUnanswered()
{
    const Clock::time_point now = Clock::now();
    // Deadlines rise with tickets in fWaiting, so the loop stops at the first one not yet due.
    while (!fWaiting.empty() && fWaiting.begin()->second.deadline <= now) {
        fReady.push_back({fWaiting.begin()->second.connection, ConnectionPeer::ofUser(std::nullopt)});
        fWaiting.erase(fWaiting.begin());
    }
    if (fSelfCheck && fSelfCheck->deadline <= now)
        judgeSelfCheck(std::nullopt);
    for (auto asked = fAskedAgain.begin(); asked != fAskedAgain.end();) {
        if (asked->second.deadline > now) {
            ++asked;
            continue;
        }
        // An asked-again question past its deadline is answered with nothing; erase returns the
        // next entry.
        asked->second.found(std::nullopt);
        asked = fAskedAgain.erase(asked);
    }
}

void ConnectionAcceptor::handReady()
{
    // Connections left here when stopping are closed by the destructor.
    while (!fReady.empty() && !fStopping && fHandover.hasRoom(Clock::now())) {
        Ready ready = std::move(fReady.front());
        fReady.pop_front();
        const Accepted& connection = ready.connection;
        const sockaddr* address = asAddress(connection.address);
        // The record goes in before the hand-over, because the event thread's started() may run
        // before fHandOver returns and needs it.
        fHandover.handing(connection.socket, {std::move(ready.peer), addressText(address)}, Clock::now());
        if (!fHandOver(connection.socket, address, connection.length))
            fHandover.notTaken(connection.socket);
    }
}

void ConnectionAcceptor::openSelfCheck()
{
    const std::optional<std::pair<int, int>> ends = connectionToItself();
    if (!ends) {
        fWarn("Could not open a connection to this server to find whether the owners of local connections "
              "are shown.");
        return;
    }
    // Both descriptors are owned by the SelfCheck from here on and close when it is reset.
    fSelfCheck.emplace(ends->first, ends->second, Clock::now() + LOOK_BOUND);
    sockaddr_storage client{};
    socklen_t length = sizeof(client);
    std::optional<ConnectionEnds> asked;
    // getpeername on the server end gives the client's address, so endsOf builds the same pair an
    // accepted connection would.
    if (getpeername(fSelfCheck->server.get(), reinterpret_cast<sockaddr*>(&client), &length) == 0)
        asked = endsOf(fSelfCheck->server.get(), client);
    if (asked)
        fLookout.ask(SELF_CHECK_TICKET, *asked, fSelfCheck->deadline);
    else
        judgeSelfCheck(std::nullopt);
}

void ConnectionAcceptor::judgeSelfCheck(const std::optional<OwnerLookout::Answer>& answer)
{
    // Only the first of the answer and the deadline counts; the later one finds nothing.
    if (!fSelfCheck)
        return;
    fSelfCheck.reset();
    // This process owns the client socket, so a look that works answers with its effective uid.
    const bool shown = answer && answer->owner == geteuid();
    if (shown && answer->source == OwnerLookout::Source::Diagnostics)
        return;
    // Tells why diagnostics did not give the owner: they are open but gave no right answer in
    // time, or they could not be opened.
    const std::string diagnostics =
        fLookout.diagnosticsOpen()
            ? "socket diagnostics did not tell the owner of a local connection within a tenth of a second"
            : "socket diagnostics cannot be opened (AF_NETLINK refused, or no tcp_diag)";
    if (shown)
        fWarn("The owners of local connections are found in the kernel's socket table (tcp and tcp6 of "
              "/proc/net): " +
              diagnostics + ".");
    else
        fWarn("The owners of local connections are not shown: " + diagnostics +
              ", and the kernel's socket table (tcp and tcp6 of /proc/net) did not show it either. This "
              "computer's programs other than the shutdown agent's share one group of connections.");
}

}  // namespace qel
