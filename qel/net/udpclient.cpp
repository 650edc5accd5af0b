/*
 * Sends and receives IPv4 datagrams for a UdpClient through a socket wrapper, UdpSocket, that owns
 * the descriptor and an eventfd. connect() opens the socket and then starts a poll thread whose
 * run() loop waits, hands each received datagram to the handler through evHandler, and raises one
 * send event per counted send. Any thread may send: UdpSocket::send serialises on fSocketLock,
 * counts the datagram and wakes the poll thread. Errors that arrive asynchronously, from POLLERR
 * or a failed recv, are kept in fPendingError and thrown by the next send. disconnect() sets the
 * stop flag and wakes the thread before stopping it.
 */
#include "qel/net/udpclient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/net/pollthread.h"
#include "qel/net/net.h"

namespace qel {

namespace {

const char* const DEFAULT_ADDRESS = "127.0.0.1";
const char* const BROADCAST_ADDRESS = "255.255.255.255";
// Bounds each wait so the loop rechecks its stop conditions at least once a second, even when no
// wake-up arrives.
constexpr int POLL_WAIT_MS = 1000;


}  // namespace

// The client's socket, a wake-up descriptor for its poll thread, and the
// lock under which any thread sends.
class UdpSocket {
public:
    explicit UdpSocket(UdpClient& owner) : fOwner(owner) {}
    ~UdpSocket() { close(); }

    void open(const std::string& address, unsigned int port);
    void close();
    void send(const void* data, unsigned long length);
    // Waits for datagrams, sends to report or a stop, at most the poll wait.
    void wait();
    // Each datagram that has arrived, in turn.
    template <typename Receiver>
    void receive(Receiver deliver);
    // Datagrams sent since the last call.
    unsigned int takeSent() { return fSent.exchange(0); }
    void requestStop();
    bool stopWanted() const { return fStopWanted; }
    // Lets connect() return once the poll thread serves.
    void markServing();
    void waitServing();

    UdpClient& owner() { return fOwner; }

private:
    void wake();

    UdpClient& fOwner;
    std::mutex fSocketLock;
    int fSocket = -1;
    int fWake = -1;
    sockaddr_in fPeer{};
    bool fBroadcast = false;
    std::atomic<unsigned int> fSent{0};
    std::atomic<int> fPendingError{0};
    std::atomic<bool> fStopWanted{false};
    std::mutex fStateLock;
    std::condition_variable fServing;
    bool fIsServing = false;
    // At 65536 bytes the buffer holds any IPv4 UDP payload, so recv never cuts a datagram short.
    char fBuffer[65536];  // the largest datagram
};

void UdpSocket::open(const std::string& address, unsigned int port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // With AF_INET only IPv4 results come back; only the first result is used.
    int result = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (result != 0)
        throw IOException(std::string("Failed to connect: ") + gai_strerror(result), -320);
    fPeer = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    fBroadcast = fPeer.sin_addr.s_addr == htonl(INADDR_BROADCAST);

    int enable = 1;
    fSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    fWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Aimed at one peer the socket is connected, so the system drops
    // datagrams from others and reports refusals.
    if (fSocket < 0 || fWake < 0 || setsockopt(fSocket, SOL_SOCKET, SO_BROADCAST, &enable, sizeof(enable)) != 0 ||
        (!fBroadcast && ::connect(fSocket, reinterpret_cast<sockaddr*>(&fPeer), sizeof(fPeer)) != 0)) {
        // The error text is taken before close(), whose ::close calls may change errno.
        std::string text = Net::getNetError();
        close();
        throw IOException("Failed to connect: " + text, -320);
    }
    // The same UdpSocket serves every connect of its client, so state left from the previous
    // connection is reset here.
    fStopWanted = false;
    fPendingError = 0;
    fSent = 0;
    fIsServing = false;
}

void UdpSocket::close()
{
    // Closing under the send lock keeps a concurrent send from using a descriptor that is being
    // closed.
    std::lock_guard<std::mutex> guard(fSocketLock);
    for (int* fd : {&fSocket, &fWake}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void UdpSocket::send(const void* data, unsigned long length)
{
    std::lock_guard<std::mutex> guard(fSocketLock);
    if (fSocket < 0)
        throw IOException("Connection is closed.", -320);
    // exchange(0) reports a stored error once; the datagram of that call is then not sent.
    // Example: an earlier ECONNREFUSED makes this send throw, and the next send goes out.
    int error = fPendingError.exchange(0);
    ssize_t sent = error ? -1 : sendto(fSocket, data, length, 0, reinterpret_cast<sockaddr*>(&fPeer), sizeof(fPeer));
    if (sent < 0) {
        // Restores the stored error into errno so that getNetError formats it.
        errno = error ? error : errno;
        throw IOException("Error calling send(): " + Net::getNetError(), -320);
    }
    // Counting instead of flagging gives one SEND event per datagram, e.g. three sends between
    // waits raise three events.
    ++fSent;
    wake();
}

void UdpSocket::wait()
{
    pollfd descriptors[2] = {{fSocket, POLLIN, 0}, {fWake, POLLIN, 0}};
    // A timeout (0) or a poll error, EINTR included, just returns; the caller's loop rechecks
    // stopping.
    if (poll(descriptors, 2, POLL_WAIT_MS) <= 0)
        return;
    uint64_t count;
    // Reading resets the eventfd counter; left unread it stays readable and poll would return at
    // once on every pass.
    if (descriptors[1].revents & POLLIN)
        (void)!read(fWake, &count, sizeof(count));
    if (descriptors[0].revents & POLLERR) {
        // A refusal belongs to a datagram sent before: the next send reports it.
        int error = 0;
        socklen_t length = sizeof(error);
        // Reading SO_ERROR also clears the socket's error.
        getsockopt(fSocket, SOL_SOCKET, SO_ERROR, &error, &length);
        fPendingError = error;
    }
}

template <typename Receiver>
void UdpSocket::receive(Receiver deliver)
{
    ssize_t length;
    // MSG_DONTWAIT drains every queued datagram and ends at EAGAIN instead of blocking; an empty
    // datagram is delivered as an empty request.
    while ((length = recv(fSocket, fBuffer, sizeof(fBuffer), MSG_DONTWAIT)) >= 0)
        deliver(fBuffer, static_cast<unsigned long>(length));
    // Other errors, such as a refusal on a connected socket, are kept for the next send.
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        fPendingError = errno;
}

void UdpSocket::requestStop()
{
    // The flag is set before the wake-up so the woken thread sees it when it rechecks its loop;
    // the lock keeps fWake from being closed meanwhile.
    fStopWanted = true;
    std::lock_guard<std::mutex> guard(fSocketLock);
    wake();
}

void UdpSocket::wake()
{
    uint64_t one = 1;
    if (fWake >= 0)
        (void)!write(fWake, &one, sizeof(one));
}

void UdpSocket::markServing()
{
    std::lock_guard<std::mutex> guard(fStateLock);
    fIsServing = true;
    fServing.notify_all();
}

void UdpSocket::waitServing()
{
    std::unique_lock<std::mutex> guard(fStateLock);
    // The predicate covers both a markServing that came before the wait and spurious wake-ups.
    fServing.wait(guard, [this] { return fIsServing; });
}

// Deep-copies through operator=, whose clear() finds nothing to free yet.
UdpClientRequest::UdpClientRequest(const UdpClientRequest& other) : Object(other) { *this = other; }

UdpClientRequest::UdpClientRequest(const void* data, unsigned long size)
{
    // Null data or size 0 leave an empty request, whose message() is "".
    if (data && size) {
        fData = new char[size];
        std::memcpy(fData, data, size);
        fSize = size;
    }
}

UdpClientRequest::~UdpClientRequest() { clear(); }

std::string UdpClientRequest::toString() const { return message(); }

UdpClientRequest& UdpClientRequest::operator=(const UdpClientRequest& other)
{
    if (this != &other) {
        clear();
        if (other.fData) {
            fData = new char[other.fSize];
            std::memcpy(fData, other.fData, other.fSize);
            fSize = other.fSize;
        }
    }
    return *this;
}

void UdpClientRequest::clear()
{
    delete[] fData;
    fData = nullptr;
    fSize = 0;
}

std::string UdpClientRequest::message() const { return fData ? std::string(fData, fSize) : std::string(); }

unsigned long long UdpClientRequest::size() const { return fSize; }

unsigned long UdpClientRequest::message(void* buffer, unsigned long bufferSize) const
{
    if (!buffer || !bufferSize || !fData)
        return 0;
    // Copies min(fSize, bufferSize) bytes: with 10 bytes held and a 4-byte buffer, it copies and
    // returns 4.
    unsigned long count = fSize < bufferSize ? fSize : bufferSize;
    std::memcpy(buffer, fData, count);
    return count;
}

UdpClientResponse::UdpClientResponse(UdpSocket* connection, const UdpClientRequest& request)
    : fConnection(connection), fRequest(request)
{
}

UdpClientResponse::~UdpClientResponse() = default;

UdpClientResponse& UdpClientResponse::operator=(const UdpClientResponse& other)
{
    fConnection = other.fConnection;
    fRequest = other.fRequest;
    return *this;
}

void UdpClientResponse::clear()
{
    fConnection = nullptr;
    fRequest.clear();
}

void UdpClientResponse::sendData(const char* text) { sendData(text, textLength(text)); }

void UdpClientResponse::sendData(const std::string& text) { sendData(text.c_str()); }

void UdpClientResponse::sendData(const void* data, unsigned long length)
{
    if (!fConnection)
        throw NullPointerException("Connection is NULL.", -200);
    // An empty send returns early: no datagram and no SEND event.
    if (!length)
        return;
    requireData(data, length);
    fConnection->send(data, length);
}

int UdpClientResponse::udpEventToMgEvent(const UdpClientEvent& event) { return mgEventToUdpEvent(event); }

UdpClientEvent UdpClientResponse::mgEventToUdpEvent(const int& event)
{
    // Example: 3 gives UDP_EVENT_RECV, while 9 or -1 give UDP_EVENT_OTHER; both directions use
    // this clamp because the numbers are shared.
    return event >= UDP_EVENT_ACCEPT && event <= UDP_EVENT_TIMER ? static_cast<UdpClientEvent>(event)
                                                                  : UDP_EVENT_OTHER;
}

UdpClientHandler::~UdpClientHandler() = default;

UdpClient::UdpClient() : fManager(std::make_unique<UdpSocket>(*this)) {}

UdpClient::~UdpClient() { disconnect(); }

void UdpClient::run(Thread&)
{
    UdpSocket& socket = *fManager;
    // The CONNECT event runs on the poll thread before the thread marks itself serving.
    evHandler(&socket, UDP_EVENT_CONNECT, nullptr);
    socket.markServing();
    while (!isStopping() && !socket.stopWanted()) {
        socket.wait();
        socket.receive([&socket](const char* data, unsigned long length) {
            UdpClientRequest request(data, length);
            evHandler(&socket, UDP_EVENT_RECV, &request);
        });
        // Sends made by handlers during receive are counted here in the same pass.
        for (unsigned int sent = socket.takeSent(); sent > 0; --sent)
            evHandler(&socket, UDP_EVENT_SEND, nullptr);
    }
    // CLOSE is raised while the socket is still open, so the handler may still send.
    evHandler(&socket, UDP_EVENT_CLOSE, nullptr);
    socket.close();
}

void UdpClient::handler(UdpClientRequest&, UdpClientEvent, UdpClientResponse&) {}

void UdpClient::connect(const char* address, unsigned int port)
{
    disconnect();
    // A null or empty address falls back to the default.
    fAddress = address && *address ? address : DEFAULT_ADDRESS;
    fPort = port;
    connect();
}

void UdpClient::connect(const std::string& address, unsigned int port) { connect(address.c_str(), port); }

void UdpClient::connect(unsigned int port)
{
    disconnect();
    fPort = port;
    connect();
}

void UdpClient::connect()
{
    // A running client keeps its socket; the overloads taking an address or port disconnect first,
    // so that the new values take effect.
    if (isConnected())
        return;
    if (fAddress.empty())
        fAddress = DEFAULT_ADDRESS;
    fManager->open(fAddress, fPort);
    startPollThread(*this, *fManager);
}

void UdpClient::broadcast(unsigned int port)
{
    disconnect();
    fPort = port;
    broadcast();
}

void UdpClient::broadcast()
{
    disconnect();
    fAddress = BROADCAST_ADDRESS;
    connect();
}

void UdpClient::disconnect()
{
    // Waking the poll thread first saves Thread::stop from waiting out a full poll wait.
    fManager->requestStop();
    Thread::stop();
}

bool UdpClient::isConnected() const { return isRunning(); }

void UdpClient::send(const char* text) { send(text, textLength(text)); }

void UdpClient::send(const std::string& text) { send(text.c_str()); }

void UdpClient::send(const void* data, unsigned long length)
{
    // This checks the thread, not the socket; if the socket has closed in the meantime,
    // UdpSocket::send throws.
    if (!isConnected())
        throw IOException("Connection is closed.", -320);
    requireData(data, length);
    if (length)
        fManager->send(data, length);
}

unsigned int UdpClient::port() const { return fPort; }

std::string UdpClient::addr() const { return fAddress; }

void UdpClient::evHandler(void* connection, int event, void* data)
{
    auto* socket = static_cast<UdpSocket*>(connection);
    if (!socket)
        return;
    UdpClientRequest empty;
    // Events that carry no datagram get an empty request.
    UdpClientRequest& request = data ? *static_cast<UdpClientRequest*>(data) : empty;
    UdpClientResponse response(socket, request);
    try {
        socket->owner().handler(request, UdpClientResponse::mgEventToUdpEvent(event), response);
    } catch (...) {
        // A handler's failure is its own; the client goes on.
    }
}

}  // namespace qel
