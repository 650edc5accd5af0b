#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qel/object.h"
#include "qel/thread.h"

namespace qel {

// Events handed to a UDP client's handler, numbered as HttpServerEvent.
enum UdpClientEvent : std::int32_t {
    UDP_EVENT_OTHER = 0,
    UDP_EVENT_ACCEPT = 1,
    UDP_EVENT_CONNECT = 2,
    UDP_EVENT_RECV = 3,
    UDP_EVENT_SEND = 4,
    UDP_EVENT_CLOSE = 5,
    UDP_EVENT_TIMER = 6,
};

// A copy of the bytes of one received datagram.
class UdpClientRequest : public Object {
public:
    UdpClientRequest() = default;
    UdpClientRequest(const UdpClientRequest& other);
    UdpClientRequest(const void* data, unsigned long size);
    ~UdpClientRequest() override;

    // The same as message().
    std::string toString() const override;
    virtual UdpClientRequest& operator=(const UdpClientRequest& other);
    virtual void clear();
    virtual std::string message() const;
    virtual unsigned long long size() const;
    // Copies up to bufferSize bytes and returns their number.
    virtual unsigned long message(void* buffer, unsigned long bufferSize) const;

private:
    char* fData = nullptr;
    std::uint64_t fSize = 0;
};

class UdpSocket;

// The way back to the peer on the connection of an event.
class UdpClientResponse : public Object {
public:
    UdpClientResponse() = default;
    UdpClientResponse(const UdpClientResponse&) = default;
    UdpClientResponse(UdpSocket* connection, const UdpClientRequest& request);
    ~UdpClientResponse() override;

    virtual UdpClientResponse& operator=(const UdpClientResponse& other);
    virtual void clear();
    // Sends one datagram to the peer at once; a failure throws IOException.
    virtual void sendData(const char* text);
    virtual void sendData(const std::string& text);
    virtual void sendData(const void* data, unsigned long length);

    // Keep 1 to 6, 0 for every other number.
    static int udpEventToMgEvent(const UdpClientEvent& event);
    static UdpClientEvent mgEventToUdpEvent(const int& event);

private:
    UdpSocket* fConnection = nullptr;
    UdpClientRequest fRequest;
};

// Receives every event of a UDP client.
class UdpClientHandler : public Object {
public:
    ~UdpClientHandler() override;
    virtual void handler(UdpClientRequest& request, UdpClientEvent event, UdpClientResponse& response) = 0;
};

// Sends and receives datagrams to one IPv4 address and port, or to the
// broadcast address, over a plain socket. The poll thread (the Thread part)
// raises every event: 2 when the socket opened, 3 for each datagram received,
// 4 for each datagram sent (also from other threads), 5 before the socket
// closes; 0, 1 and 6 never arrive. Aimed at one address, the client takes
// datagrams from that peer only; aimed at the broadcast address, from anyone.
// send() takes a lock of the socket's own, never the owner's data lock, so
// handlers may send. A refusal reported for an earlier datagram fails the next
// send().
class UdpClient : public Thread, public UdpClientHandler {
public:
    UdpClient();
    ~UdpClient() override;

    using Thread::toStr;
    using Thread::toString;

    void run(Thread& thread) override;
    // Does nothing; subclasses answer datagrams here.
    void handler(UdpClientRequest& request, UdpClientEvent event, UdpClientResponse& response) override;
    virtual void connect(const char* address, unsigned int port);
    virtual void connect(const std::string& address, unsigned int port);
    virtual void connect(unsigned int port);
    // Opens the socket and starts the poll thread; nothing when connected.
    virtual void connect();
    virtual void broadcast(unsigned int port);
    virtual void broadcast();
    // Closes the socket and ends the poll thread, at once; never call it from
    // a handler.
    virtual void disconnect();
    virtual bool isConnected() const;
    virtual void send(const char* text);
    virtual void send(const std::string& text);
    virtual void send(const void* data, unsigned long length);
    virtual unsigned int port() const;
    virtual std::string addr() const;

    // Hands one event to the client owning the socket.
    static void evHandler(void* connection, int event, void* data);

private:
    std::string fAddress = "127.0.0.1";
    std::uint32_t fPort = 8080;
    std::unique_ptr<UdpSocket> fManager;
};

}  // namespace qel
