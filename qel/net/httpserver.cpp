#include "qel/net/httpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/filedescriptor.h"
#include "qel/logger.h"
#include "qel/net/computeraddresses.h"
#include "qel/net/connectionacceptor.h"
#include "qel/net/connectionquota.h"
#include "qel/net/httpconnection.h"
#include "qel/net/httpfiles.h"
#include "qel/net/net.h"
#include "qel/net/ownerverdicts.h"
#include "qel/net/pollthread.h"
#include "qel/system.h"

namespace qel {

namespace {

constexpr std::size_t MAX_BODY = 1024 * 1024;
constexpr unsigned int MAX_PORT = 65535;
// A connection silent this long is closed; the event loop holds the others
// for the price of a socket.
constexpr unsigned int IDLE_TIMEOUT_SECONDS = 10;
// Other computers wait less: a client on the LAN that goes silent this long
// in the middle of a request, or between requests, gives its place back.
constexpr unsigned int REMOTE_IDLE_TIMEOUT_SECONDS = 5;
// The places of the programs of this computer (the shutdown agent above
// all) and of other computers, apart; one user of this computer holds at
// most half of its share, one other computer a few browsers' worth. The
// library only times silence out, so a peer that sends a byte now and then
// could hold its place for hours: the quota gives such a place to a
// newcomer (see ConnectionQuota).
constexpr ConnectionQuota::Limits SHARES{{128, 64}, {384, 32}};
// The library closes a connection it is handed, before anyone sees it, once
// it holds this many: above the shares, with room for the connections that
// were refused or gave their places and that it has not closed yet (it
// closes them when it next reads them). It takes every connection handed to
// it since it last looked at once, before it reads any, so nothing it holds
// bounds a burst: the accepting thread hands connections over a few at a
// time, and only while what the library serves and what it was handed stay
// below this (ConnectionHandover). The library never reaches it, and a
// newcomer waits in the listen queue instead.
constexpr unsigned int LIBRARY_CONNECTION_LIMIT = SHARES.local.places + SHARES.remote.places + 128;
// Request head and reading buffer of one connection.
constexpr std::size_t CONNECTION_MEMORY = 32 * 1024;

// Access restrictions the server cannot apply.
const HttpServeOptions::Option UNSUPPORTED_RESTRICTIONS[] = {
    HttpServeOptions::IP_ACL,
    HttpServeOptions::GLOBAL_AUTH_FILE,
    HttpServeOptions::PER_DIRECTORY_AUTH_FILE,
    HttpServeOptions::HIDDEN_FILE_PATTERN,
};

[[noreturn]] void failListener(const std::string& reason)
{
    throw IOException("Failed to create listener: " + reason, -320);
}

// The library's text for a listener it cannot open, with what a person needs
// to act on it: the port and the system's reason ("Address already in use").
[[noreturn]] void failToOpen(unsigned int port, int error)
{
    failListener("failed to open listener (port " + std::to_string(port) + ": " +
                 System::getOSErrorMessage(static_cast<unsigned long>(error)) + ")");
}

// A listening TCP socket on the port of every local IPv4 address.
int openListener(unsigned int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        failToOpen(port, errno);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        close(fd);
        failToOpen(port, error);
    }
    return fd;
}

unsigned int localPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
}

const sockaddr* peerOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info ? info->client_addr : nullptr;
}

int socketOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

MHD_Result collectHeader(void* message, MHD_ValueKind, const char* name, const char* value)
{
    auto& headers = static_cast<HttpMessage*>(message)->headers;
    headers.emplace_back(name, value);
    return headers.size() < static_cast<std::size_t>(HttpMessage::MAX_HEADERS) ? MHD_YES : MHD_NO;
}

// The text of a PEM file, in one buffer sized once and overwritten before
// it goes back to the heap: a key must leave no copy in freed memory, which
// a buffer that grows (or a stream's own buffer) would. Never copied.
class PemText {
public:
    PemText() = default;
    // `size` bytes of zeros, and the end of the text after them.
    explicit PemText(std::size_t size) : fBytes(size + 1, '\0') {}
    PemText(PemText&& other) noexcept : fBytes(std::move(other.fBytes)) {}
    PemText& operator=(PemText&& other) noexcept
    {
        wipe();
        fBytes = std::move(other.fBytes);
        return *this;
    }
    PemText(const PemText&) = delete;
    PemText& operator=(const PemText&) = delete;
    ~PemText() { wipe(); }

    char* data() { return fBytes.data(); }
    const char* c_str() const { return fBytes.empty() ? "" : fBytes.data(); }
    bool empty() const { return fBytes.empty(); }

private:
    void wipe()
    {
        if (!fBytes.empty())
            explicit_bzero(fBytes.data(), fBytes.size());
    }

    std::vector<char> fBytes;
};

// A PEM file larger than this is no certificate or key.
constexpr off_t MAX_PEM_FILE = 1024 * 1024;

// The whole text of a PEM file, read straight into its buffer. One that
// cannot be read, is no regular file, is larger than MAX_PEM_FILE or is
// empty fails the start: the listener could then only speak in clear.
PemText readPem(const std::string& path, const char* what)
{
    const auto unreadable = [&] { failListener(std::string("cannot read the ") + what + " file <" + path + ">"); };
    // Not blocked by a pipe in the file's place; the type is checked next.
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        unreadable();
    if (status.st_size > MAX_PEM_FILE)
        failListener(std::string("the ") + what + " file <" + path + "> is larger than 1 MiB");
    PemText text(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(status.st_size)) {
        const ssize_t piece = read(file.get(), text.data() + got, static_cast<std::size_t>(status.st_size) - got);
        if (piece < 0 && errno == EINTR)
            continue;
        if (piece < 0)
            unreadable();
        if (piece == 0)
            break;
        got += static_cast<std::size_t>(piece);
    }
    if (got == 0)
        failListener(std::string("the ") + what + " file <" + path + "> is empty");
    return text;
}

// The library writes an answer's head, its body and the end of its chunked
// coding in separate calls, and each would leave in a segment of its own
// that wakes the client again. While the socket is corked the kernel sends
// only full segments, and what is left when it is uncorked (at once when
// the library has handed over the answer's last byte; at the latest after
// 200 ms) leaves together.
bool setCorked(MHD_Connection* connection, bool corked)
{
    const int socket = socketOf(connection);
    const int value = corked ? 1 : 0;
    return socket >= 0 && setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof(value)) == 0;
}

// The two ends of a served connection, as the server's socket shows them.
std::optional<ConnectionEnds> endsOf(MHD_Connection* connection)
{
    const int socket = socketOf(connection);
    ConnectionEnds ends;
    socklen_t clientLength = sizeof(ends.client);
    socklen_t serverLength = sizeof(ends.server);
    if (socket < 0 || getpeername(socket, reinterpret_cast<sockaddr*>(&ends.client), &clientLength) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&ends.server), &serverLength) != 0)
        return std::nullopt;
    return ends;
}

bool announcesLargeBody(MHD_Connection* connection)
{
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return length && std::strtoull(length, nullptr, 10) > MAX_BODY;
}

}  // namespace

// The library daemon of a running server, the thread that accepts its
// connections, and the hand-over between the owner's stop request and the
// poll thread. Every callback of the library runs on its one thread.
class HttpServer::Manager {
public:
    // The PEM texts of a TLS listener; both empty for plain HTTP. Wiped
    // when they go, on every way out of a start.
    struct Credentials {
        PemText certificate;
        PemText key;
    };

    explicit Manager(HttpServer& server) : fServer(server) {}

    // Starts the library, and the accepting thread on the listening socket,
    // which it owns from then on.
    void open(Credentials credentials, int listener);
    bool isOpen()
    {
        std::lock_guard<std::mutex> guard(fStateLock);
        return fDaemon != nullptr;
    }
    // On the poll thread: sleeps until the stop request, then stops the library.
    void serveUntilStopped();
    // Lets start() return once the poll thread serves, so isRunning() holds.
    void waitServing();
    void requestStop();
    // Stops accepting, then stops the library, which closes every
    // connection.
    void close();
    // No handler is called after this returns.
    void stopDispatching();

    // Calls the server's handler for one event; writer and message belong
    // to event 100 only.
    void dispatch(HttpConnection* writer, int event, const HttpMessage* message);

    // One connection as the server keeps it: the peer's address and group,
    // the request being read and, while its handler runs, the answer.
    struct Exchange {
        Exchange(Manager& manager, MHD_Connection* connection, std::string remoteIp, ConnectionPeer peer);
        ~Exchange();
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;
        void beginRequest(const char* uri);
        void takeBody(const char* data, std::size_t length);

        // Its handle in the quota.
        ConnectionQuota::Id id() const { return reinterpret_cast<ConnectionQuota::Id>(this); }

        Manager& manager;
        std::string remoteIp;
        // Its share and group, decided when it was accepted.
        ConnectionPeer peer;
        HttpMessage message;
        bool headRead = false;
        bool bodyTooLarge = false;
        HttpConnection* answer = nullptr;
        MHD_Connection* connection;
        // The answer on its way leaves in one piece.
        bool corked = false;
        // Whether the request being read waits for its connection's
        // verdict; asked once per request.
        std::optional<bool> needsVerdict;
        // The connection's verdict on its owner, and the owner found for it,
        // once reached: set by the verdicts' thread while the connection is
        // parked, under fParkedLock.
        std::optional<bool> verdict;
        std::optional<uid_t> ownerFound;
    };
    static Exchange* exchangeOf(MHD_Connection* connection);

private:
    // The group the accepting thread found for the connection.
    ConnectionPeer groupOf(MHD_Connection* connection, const std::string& address);
    // Admits a connection the library starts to serve; false when it is
    // refused (and its socket shut).
    bool admits(MHD_Connection* connection, const ConnectionPeer& peer, const std::string& address);
    // Ends a connection whose place a newcomer takes.
    void evict(ConnectionQuota::Id id);
    // Tells the handler what the quota did, as it is told every event.
    void tellQuotaActed(QuotaAction action, const ConnectionPeer& peer, const std::string& address);
    // Tells the handler what the server cannot do as it should.
    void warn(const std::string& text);
    static void requestDone(void* manager, MHD_Connection* connection, void**, MHD_RequestTerminationCode);
    static void notifyConnection(void* manager, MHD_Connection* connection, void** exchange,
                                 MHD_ConnectionNotificationCode code);
    static void* requestStarts(void* manager, const char* uri, MHD_Connection* connection);
    static MHD_Result onRequest(void* manager, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* upload, std::size_t* uploadSize, void** exchange);
    MHD_Result answer(MHD_Connection* connection, Exchange& exchange);
    // Whether the request waits for its connection's verdict; it is parked
    // (suspended) until the verdict is reached.
    bool parksForVerdict(MHD_Connection* connection, Exchange& exchange);
    bool handlerNeedsVerdict(const HttpMessage& message);
    // On the verdicts' thread.
    bool judge(uid_t owner);
    void verdictReached(OwnerVerdicts::Id id, std::optional<uid_t> owner, bool mayAdminister);
    // Stops the verdicts; every connection still parked is resumed without
    // one, as the library must have none suspended when it stops.
    void endVerdicts();

    // Lets the certificate and key go, overwritten (see PemText).
    void forgetCredentials();

    HttpServer& fServer;
    // The library reads these while its daemon runs.
    Credentials fCredentials;
    // Counts the connections and what each is doing; on the library's thread.
    ConnectionQuota fQuota{SHARES};
    // Accepts the connections and finds their groups; made with the
    // listener, in its network namespace.
    std::unique_ptr<ConnectionAcceptor> fAcceptor;
    MHD_Daemon* fDaemon = nullptr;
    std::mutex fDispatchLock;
    bool fDispatching = true;
    // Judges the owners of connections whose requests wait for a verdict.
    std::unique_ptr<OwnerVerdicts> fVerdicts;
    // Held while the handler judges an owner: no judgement once
    // dispatching stopped.
    std::mutex fJudgeLock;
    bool fJudging = true;
    // The connections suspended until their verdict, and whether more may
    // be parked (while the verdicts run). The library closes no suspended
    // connection, so each stays until it is resumed.
    std::mutex fParkedLock;
    std::set<Exchange*> fParked;
    bool fParking = false;
    std::mutex fStateLock;
    std::condition_variable fStateChanged;
    bool fStopWanted = false;
    bool fServing = false;
};

HttpServer::Manager::Exchange::Exchange(Manager& manager, MHD_Connection* connection, std::string remoteIp,
                                        ConnectionPeer peer)
    : manager(manager), remoteIp(std::move(remoteIp)), peer(std::move(peer)), connection(connection)
{
    manager.fQuota.opened(id(), this->peer, std::chrono::steady_clock::now());
}

HttpServer::Manager::Exchange::~Exchange() { manager.fQuota.closed(id()); }

void HttpServer::Manager::Exchange::beginRequest(const char* uri)
{
    message = HttpMessage();
    message.remoteIp = remoteIp;
    message.peer = peer;
    const char* query = std::strchr(uri, '?');
    message.uri = query ? std::string(uri, query) : std::string(uri);
    message.query = query ? query + 1 : "";
    headRead = false;
    bodyTooLarge = false;
    needsVerdict.reset();
}

// A body over the cap is read to its end and dropped, since the library
// cannot answer in the middle of an upload; 413 follows.
void HttpServer::Manager::Exchange::takeBody(const char* data, std::size_t length)
{
    if (bodyTooLarge)
        return;
    message.body.append(data, length);
    if (message.body.size() > MAX_BODY) {
        bodyTooLarge = true;
        std::string().swap(message.body);
    }
}

void HttpServer::Manager::open(Credentials credentials, int listener)
{
    fCredentials = std::move(credentials);
    const bool tls = !fCredentials.certificate.empty();
    MHD_OptionItem tlsOptions[] = {
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(fCredentials.certificate.c_str())},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(fCredentials.key.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    // A plain listener gets only the list's end.
    MHD_OptionItem* extraOptions = tls ? tlsOptions : &tlsOptions[2];
    fQuota = ConnectionQuota(SHARES);
    {
        std::lock_guard<std::mutex> guard(fStateLock);
        fStopWanted = fServing = false;
    }
    // The accepting thread owns the listener from here on, also when the
    // library fails.
    auto acceptor = std::make_unique<ConnectionAcceptor>(listener, LIBRARY_CONNECTION_LIMIT,
                                                         [this](const std::string& text) { warn(text); });
    // An owner not known when its connection was accepted is asked of the
    // same look again.
    fVerdicts = std::make_unique<OwnerVerdicts>(
        [this](uid_t owner) { return judge(owner); },
        [asked = acceptor.get()](const ConnectionEnds& ends, std::function<void(std::optional<uid_t>)> found) {
            asked->askAgain(ends, std::move(found));
        },
        [this](OwnerVerdicts::Id id, std::optional<uid_t> owner, bool mayAdminister) {
            verdictReached(id, owner, mayAdminister);
        });
    {
        std::lock_guard<std::mutex> guard(fParkedLock);
        fParking = true;
    }
    // Connections come only from the accepting thread, and the library's
    // accept policy would run there: every connection is admitted on the
    // library's thread instead (notifyConnection), so the quota keeps one.
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET |
            MHD_USE_SUPPRESS_DATE_NO_CLOCK | (tls ? MHD_USE_TLS : 0),
        0, nullptr, nullptr, &Manager::onRequest, this, MHD_OPTION_CONNECTION_TIMEOUT,
        IDLE_TIMEOUT_SECONDS, MHD_OPTION_CONNECTION_LIMIT, LIBRARY_CONNECTION_LIMIT,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY,
        MHD_OPTION_NOTIFY_CONNECTION, &Manager::notifyConnection, this, MHD_OPTION_NOTIFY_COMPLETED,
        &Manager::requestDone, this, MHD_OPTION_URI_LOG_CALLBACK,
        &Manager::requestStarts, this, MHD_OPTION_ARRAY, extraOptions, MHD_OPTION_END);
    if (!daemon) {
        endVerdicts();
        forgetCredentials();
        // GnuTLS refuses a text that is no certificate or key, and a key
        // that is not the certificate's.
        failListener(tls ? "the certificate or the key was refused" : "the HTTP library did not start");
    }
    // Set before the first connection is handed over: the library's thread
    // reads it from then on.
    fAcceptor = std::move(acceptor);
    fAcceptor->start([daemon](int socket, const sockaddr* address, socklen_t length) {
        return MHD_add_connection(daemon, socket, address, length) == MHD_YES;
    });
    std::lock_guard<std::mutex> guard(fStateLock);
    fDaemon = daemon;
}

void HttpServer::Manager::serveUntilStopped()
{
    {
        std::unique_lock<std::mutex> guard(fStateLock);
        fServing = true;
        fStateChanged.notify_all();
        fStateChanged.wait(guard, [this] { return fStopWanted; });
    }
    close();
}

void HttpServer::Manager::waitServing()
{
    std::unique_lock<std::mutex> guard(fStateLock);
    fStateChanged.wait(guard, [this] { return fServing; });
}

void HttpServer::Manager::requestStop()
{
    std::lock_guard<std::mutex> guard(fStateLock);
    fStopWanted = true;
    fStateChanged.notify_all();
}

void HttpServer::Manager::close()
{
    MHD_Daemon* daemon;
    {
        std::lock_guard<std::mutex> guard(fStateLock);
        daemon = fDaemon;
    }
    // Nothing is handed to the library once it stops.
    if (fAcceptor)
        fAcceptor->stop();
    endVerdicts();
    // Wakes the library's thread through its own channel; the closing
    // connections still raise their events.
    if (daemon)
        MHD_stop_daemon(daemon);
    // Waits for the owner look's thread a second at most.
    fAcceptor.reset();
    forgetCredentials();
    std::lock_guard<std::mutex> guard(fStateLock);
    fDaemon = nullptr;
}

void HttpServer::Manager::forgetCredentials() { fCredentials = Credentials(); }

void HttpServer::Manager::stopDispatching()
{
    {
        std::lock_guard<std::mutex> guard(fDispatchLock);
        fDispatching = false;
    }
    std::lock_guard<std::mutex> guard(fJudgeLock);
    fJudging = false;
}

void HttpServer::Manager::endVerdicts()
{
    {
        std::lock_guard<std::mutex> guard(fParkedLock);
        fParking = false;
    }
    // Waits for a judgement under way, whose verdict still resumes its
    // connection.
    fVerdicts.reset();
    std::vector<MHD_Connection*> resumed;
    {
        std::lock_guard<std::mutex> guard(fParkedLock);
        for (Exchange* parked : fParked) {
            parked->verdict = false;
            resumed.push_back(parked->connection);
        }
        fParked.clear();
    }
    // A parked connection stays until it is resumed: no closing frees it.
    for (MHD_Connection* connection : resumed)
        MHD_resume_connection(connection);
}

bool HttpServer::Manager::handlerNeedsVerdict(const HttpMessage& message)
{
    std::lock_guard<std::mutex> guard(fDispatchLock);
    try {
        return fDispatching && fServer.needsOwnerVerdict(HttpServerRequest(&message));
    } catch (...) {
        // Judged rather than let through unjudged.
        return true;
    }
}

bool HttpServer::Manager::judge(uid_t owner)
{
    std::lock_guard<std::mutex> guard(fJudgeLock);
    try {
        return fJudging && fServer.judgeOwner(owner);
    } catch (...) {
        return false;
    }
}

// The connection goes on where it was parked: the library calls onRequest
// for its request again, which finds the verdict.
void HttpServer::Manager::verdictReached(OwnerVerdicts::Id id, std::optional<uid_t> owner, bool mayAdminister)
{
    auto* exchange = reinterpret_cast<Exchange*>(id);
    {
        std::lock_guard<std::mutex> guard(fParkedLock);
        if (fParked.erase(exchange) == 0)
            return;
        exchange->verdict = mayAdminister;
        exchange->ownerFound = owner;
    }
    // Suspended until now, so not closed: the library resumes it on its
    // thread, and the stop waits for this thread before it stops the library.
    MHD_resume_connection(exchange->connection);
}

bool HttpServer::Manager::parksForVerdict(MHD_Connection* connection, Exchange& exchange)
{
    if (!exchange.needsVerdict)
        exchange.needsVerdict = handlerNeedsVerdict(exchange.message);
    if (!*exchange.needsVerdict)
        return false;
    std::lock_guard<std::mutex> guard(fParkedLock);
    if (exchange.verdict) {
        // An owner found for the verdict is the connection's from now on.
        if (exchange.ownerFound)
            exchange.peer.owner = exchange.message.peer.owner = exchange.ownerFound;
        return false;
    }
    // Another computer has no owner here to judge; while the server stops
    // nothing is judged any more.
    if (!exchange.peer.thisComputer || !fParking) {
        exchange.verdict = false;
        return false;
    }
    // Suspended before anyone may resume it, under the lock that the
    // resumers take first.
    fParked.insert(&exchange);
    fQuota.parked(exchange.id(), std::chrono::steady_clock::now());
    MHD_suspend_connection(connection);
    fVerdicts->judge(exchange.id(), exchange.peer.owner,
                     exchange.peer.owner ? std::nullopt : endsOf(connection));
    return true;
}

void HttpServer::Manager::dispatch(HttpConnection* writer, int event, const HttpMessage* message)
{
    std::lock_guard<std::mutex> guard(fDispatchLock);
    if (!fDispatching)
        return;
    HttpServerRequest request(message);
    HttpServerResponse response(writer, request, std::atomic_load(&fServer.fConfiguration));
    try {
        fServer.handler(request, HttpServerResponse::mgEventToHttpEvent(event), response);
    } catch (...) {
        // Before anything was written the static files still can answer;
        // after, what was written goes out.
        if (writer && message && !writer->hasWritten())
            response.serveDirectory();
    }
}

HttpServer::Manager::Exchange* HttpServer::Manager::exchangeOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Exchange*>(info->socket_context) : nullptr;
}

// Every connection the library serves was handed over with its group; a
// record that is not the connection's (none should be) gives the group
// that asks nothing of the kernel: no owner shown on loopback, the address
// elsewhere.
ConnectionPeer HttpServer::Manager::groupOf(MHD_Connection* connection, const std::string& address)
{
    if (std::optional<ConnectionPeer> handed = fAcceptor->started(socketOf(connection), address))
        return std::move(*handed);
    return ComputerAddresses::isLoopback(peerOf(connection)) ? ConnectionPeer::ofUser(std::nullopt)
                                                               : ConnectionPeer::otherComputer(address);
}

// A refused connection is shut as an evicted one is, and is never counted
// nor raises an event; the library closes it when it finds it shut.
bool HttpServer::Manager::admits(MHD_Connection* connection, const ConnectionPeer& peer, const std::string& address)
{
    const ConnectionQuota::Admission admission = fQuota.admit(peer, std::chrono::steady_clock::now());
    if (admission.evicted)
        evict(*admission.evicted);
    if (!admission.admitted) {
        shutdown(socketOf(connection), SHUT_RDWR);
        tellQuotaActed(QuotaAction::Refused, peer, address);
    }
    return admission.admitted;
}

// The connection leaves the quota at once, so the newcomer can take its
// place; the library closes it, on this thread, when it finds the socket
// shut. Every connection in the quota is a live Exchange, which leaves the
// quota when it ends.
void HttpServer::Manager::evict(ConnectionQuota::Id id)
{
    const Exchange& victim = *reinterpret_cast<const Exchange*>(id);
    const int socket = socketOf(victim.connection);
    if (socket >= 0)
        shutdown(socket, SHUT_RDWR);
    fQuota.closed(id);
    tellQuotaActed(QuotaAction::PlaceTaken, victim.peer, victim.remoteIp);
}

void HttpServer::Manager::tellQuotaActed(QuotaAction action, const ConnectionPeer& peer, const std::string& address)
{
    std::lock_guard<std::mutex> guard(fDispatchLock);
    if (fDispatching)
        fServer.quotaActed(action, peer, address);
}

void HttpServer::Manager::warn(const std::string& text)
{
    std::lock_guard<std::mutex> guard(fDispatchLock);
    if (fDispatching)
        fServer.serverWarning(text);
}

// The answer has left (or the request ended otherwise): the connection
// waits for its next request from now on.
void HttpServer::Manager::requestDone(void* manager, MHD_Connection* connection, void**, MHD_RequestTerminationCode)
{
    if (Exchange* exchange = exchangeOf(connection)) {
        if (exchange->corked)
            exchange->corked = !setCorked(connection, false);
        static_cast<Manager*>(manager)->fQuota.answered(exchange->id(), std::chrono::steady_clock::now());
    }
}

void HttpServer::Manager::notifyConnection(void* manager, MHD_Connection* connection, void** exchange,
                                           MHD_ConnectionNotificationCode code)
{
    Manager& self = *static_cast<Manager*>(manager);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        std::string address = addressText(peerOf(connection));
        // Decided once, before the connection was handed over: it stays
        // with the connection.
        ConnectionPeer peer = self.groupOf(connection, address);
        if (!self.admits(connection, peer, address))
            return;
        auto* started = new Exchange(self, connection, std::move(address), std::move(peer));
        *exchange = started;
        if (!started->peer.thisComputer)
            MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, REMOTE_IDLE_TIMEOUT_SECONDS);
        evHandler(connection, HTTP_EVENT_ACCEPT, nullptr);
    } else {
        evHandler(connection, HTTP_EVENT_CLOSE, nullptr);
        delete static_cast<Exchange*>(*exchange);
        *exchange = nullptr;
        // Refused ones too: the library served them until it closed them.
        self.fAcceptor->closed();
    }
}

// Called with the request target as received, before anything is decoded.
void* HttpServer::Manager::requestStarts(void* manager, const char* uri, MHD_Connection* connection)
{
    Exchange* exchange = exchangeOf(connection);
    if (exchange) {
        exchange->beginRequest(uri);
        static_cast<Manager*>(manager)->fQuota.requestBegins(exchange->id(), std::chrono::steady_clock::now());
    }
    return exchange;
}

// Called once the head is read, then for each piece of the body, then once
// the request is complete.
MHD_Result HttpServer::Manager::onRequest(void* manager, MHD_Connection* connection, const char*, const char* method,
                                          const char* version, const char* upload, std::size_t* uploadSize,
                                          void** state)
{
    auto* exchange = static_cast<Exchange*>(*state);
    if (!exchange)
        return MHD_NO;
    if (!exchange->headRead) {
        exchange->headRead = true;
        exchange->message.method = method;
        exchange->message.proto = version;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &exchange->message);
        // Answered now, before any "100 Continue", so the client sends no body.
        exchange->bodyTooLarge = announcesLargeBody(connection);
        return exchange->bodyTooLarge ? static_cast<Manager*>(manager)->answer(connection, *exchange) : MHD_YES;
    }
    if (*uploadSize) {
        exchange->takeBody(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    return static_cast<Manager*>(manager)->answer(connection, *exchange);
}

MHD_Result HttpServer::Manager::answer(MHD_Connection* connection, Exchange& exchange)
{
    if (!exchange.bodyTooLarge && parksForVerdict(connection, exchange))
        return MHD_YES;
    fQuota.answering(exchange.id(), std::chrono::steady_clock::now());
    HttpConnection writer(connection, exchange.message.method == MHD_HTTP_METHOD_HEAD);
    if (exchange.bodyTooLarge) {
        writer.sendText(413, httpReasonPhrase(413), true);
    } else {
        exchange.answer = &writer;
        exchange.message.ownerMayAdminister = *exchange.needsVerdict && *exchange.verdict;
        evHandler(connection, HTTP_EVENT_REQUEST, &exchange.message);
        exchange.answer = nullptr;
        if (writer.staticFilesRequested() && !writer.hasWritten()) {
            try {
                StaticFiles(writer.staticFilesConfig().options()).answer(exchange.message, writer);
            } catch (const std::exception&) {
                // What was made of the answer goes out cut short.
            }
        }
    }
    exchange.corked = setCorked(connection, true);
    return writer.queue() ? MHD_YES : MHD_NO;
}

HttpServerHandler::~HttpServerHandler() = default;

void HttpServerHandler::quotaActed(QuotaAction, const ConnectionPeer&, const std::string&) {}

bool HttpServerHandler::needsOwnerVerdict(const HttpServerRequest&) { return false; }

bool HttpServerHandler::judgeOwner(uid_t owner) { return owner == 0; }

void HttpServerHandler::serverWarning(const std::string& text)
{
    LoggerWriter(LoggerConfig("HttpServer", LOG_LEVEL_WARNING, LOG_OUTPUT_CONSOLE)).write(LOG_LEVEL_WARNING,
                                                                                           text.c_str());
}

HttpServer::HttpServer() : fManager(std::make_unique<Manager>(*this))
{
    setServerName("QelHttpServer/1.0");
    try {
        fHost = Net::getHostName();
    } catch (const Exception&) {
        fHost = "localhost";
    }
    try {
        fIp = Net::getIp(static_cast<const char*>(nullptr));
    } catch (const Exception&) {
        fIp = "127.0.0.1";
    }
}

HttpServer::~HttpServer()
{
    fManager->stopDispatching();
    stop();
}

HttpListener::HttpListener(unsigned int port) : fFd(-1), fPort(0)
{
    if (port > MAX_PORT)
        failListener("cannot parse address");
    fFd = openListener(port);
    fPort = localPort(fFd);
}

HttpListener::HttpListener(HttpListener&& other) noexcept : fFd(other.release()), fPort(other.fPort) {}

HttpListener& HttpListener::operator=(HttpListener&& other) noexcept
{
    if (this != &other) {
        if (fFd >= 0)
            ::close(fFd);
        fPort = other.fPort;
        fFd = other.release();
    }
    return *this;
}

HttpListener::~HttpListener()
{
    if (fFd >= 0)
        ::close(fFd);
}

int HttpListener::release() { return std::exchange(fFd, -1); }

void HttpServer::start()
{
    // Closed on every way out but the one that serves it.
    std::optional<HttpListener> bound = std::exchange(fBoundListener, std::nullopt);
    if (fManager->isOpen())
        return;
    if (fPort > MAX_PORT)
        failListener("cannot parse address");
    const HttpServeOptions& configured = getConfig().options();
    for (HttpServeOptions::Option restriction : UNSUPPORTED_RESTRICTIONS) {
        if (configured.value[restriction])
            failListener("option \"" + HttpServerConfig::getConfigNames()[restriction] + "\" is not supported");
    }
    if (fCertificate.empty() != fKey.empty())
        failListener("TLS needs both a certificate and a key");
    Manager::Credentials credentials;
    if (isSsl()) {
        credentials.certificate = readPem(fCertificate, "certificate");
        credentials.key = readPem(fKey, "key");
    }
    // Bound before the library's thread starts: a request it answers at
    // once reads port() already settled.
    HttpListener listener = bound ? std::move(*bound) : HttpListener(fPort);
    fPort = listener.port();
    fManager->open(std::move(credentials), listener.release());
    startPollThread(*this, *fManager);
}

void HttpServer::run(Thread&) { fManager->serveUntilStopped(); }

void HttpServer::stop() { Thread::stop(); }

void HttpServer::stopRequest()
{
    Thread::stopRequest();
    fManager->requestStop();
}

bool HttpServer::isRunning() const { return Thread::isRunning(); }

void HttpServer::handler(HttpServerRequest&, HttpServerEvent event, HttpServerResponse& response)
{
    if (event == HTTP_EVENT_REQUEST)
        response.serveDirectory();
}

void HttpServer::start(unsigned int port)
{
    stop();
    fPort = port;
    fCertificate.clear();
    fKey.clear();
    start();
}

void HttpServer::start(HttpListener listener)
{
    stop();
    fPort = listener.port();
    fCertificate.clear();
    fKey.clear();
    fBoundListener = std::move(listener);
    start();
}

void HttpServer::startSsl(unsigned int port, const std::string& certificate, const std::string& key)
{
    stop();
    fPort = port;
    fCertificate = certificate;
    fKey = key;
    start();
}

void HttpServer::configure(const HttpServerConfig& config)
{
    if (!(config == getConfig()))
        std::atomic_store(&fConfiguration, std::make_shared<const HttpServerConfig>(config));
}

const HttpServerConfig& HttpServer::getConfig() const { return *std::atomic_load(&fConfiguration); }
bool HttpServer::isSsl() const { return !fCertificate.empty() && !fKey.empty(); }
std::string HttpServer::host() const { return fHost; }
std::string HttpServer::ip() const { return fIp; }
unsigned int HttpServer::port() const { return fPort; }

void HttpServer::setServerName(const char* name) { setHttpVersionHeader(name); }
void HttpServer::setServerName(const std::string& name) { setHttpVersionHeader(name.c_str()); }
std::string HttpServer::serverName() { return httpVersionHeader(); }

void HttpServer::evHandler(void* connection, int event, void* data)
{
    Manager::Exchange* exchange = Manager::exchangeOf(static_cast<MHD_Connection*>(connection));
    if (!exchange)
        return;
    // Only a request's own connection can be written; accept and close
    // events get a response without one.
    const bool request = event == HTTP_EVENT_REQUEST;
    exchange->manager.dispatch(request ? exchange->answer : nullptr, event,
                               request ? static_cast<const HttpMessage*>(data) : nullptr);
}

}  // namespace qel
