#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qel/net/connectionpeer.h"
#include "qel/object.h"

namespace qel {

// HTTP methods; 0 is any method in a route and an unrecognised one in a request.
enum HttpServerMethod : std::int32_t {
    HTTP_METHOD_NONE = 0,
    HTTP_METHOD_GET = 1,
    HTTP_METHOD_POST = 2,
    HTTP_METHOD_PUT = 3,
    HTTP_METHOD_DELETE = 4,
    HTTP_METHOD_HEAD = 5,
    HTTP_METHOD_CONNECT = 6,
    HTTP_METHOD_OPTIONS = 7,
    HTTP_METHOD_TRACE = 8,
    HTTP_METHOD_PATCH = 9,
};

// Events handed to a server's handler. The HTTP server raises ACCEPT,
// CLOSE and REQUEST; the UDP client uses the numbers up to TIMER.
enum HttpServerEvent : std::int32_t {
    HTTP_EVENT_OTHER = 0,
    HTTP_EVENT_ACCEPT = 1,
    HTTP_EVENT_CONNECT = 2,
    HTTP_EVENT_RECV = 3,
    HTTP_EVENT_SEND = 4,
    HTTP_EVENT_CLOSE = 5,
    HTTP_EVENT_TIMER = 6,
    HTTP_EVENT_REQUEST = 100,
    HTTP_EVENT_REPLY = 101,
    HTTP_EVENT_CHUNK = 102,
    HTTP_EVENT_SSI_CALL = 105,
    HTTP_EVENT_SSI_CALL_CTX = 106,
};

// One header line.
class HttpServerHeader : public Object {
public:
    HttpServerHeader() = default;
    HttpServerHeader(const HttpServerHeader&) = default;
    HttpServerHeader(const std::string& name, const std::string& value);
    HttpServerHeader(const std::string& name, const char* value);
    HttpServerHeader(const char* name, const std::string& value);
    HttpServerHeader(const char* name, const char* value);
    ~HttpServerHeader() override;

    // name=value
    std::string toString() const override;
    virtual HttpServerHeader& operator=(const HttpServerHeader& other);
    virtual std::string name() const;
    virtual std::string value() const;
    virtual void setName(const char* name);
    virtual void setName(const std::string& name);
    virtual void setValue(const char* value);
    virtual void setValue(const std::string& value);

private:
    std::string fName;
    std::string fValue;
};

// A received request as the server parsed it: the request line's parts, at
// most MAX_HEADERS header lines, the body, the peer's address and, as the
// server decided when it accepted the connection, the peer's group.
struct HttpMessage {
    static constexpr int MAX_HEADERS = 39;

    std::string method;
    std::string uri;    // as received, not decoded, without the query string
    std::string query;  // after "?"
    std::string proto;  // "HTTP/1.1"
    std::vector<HttpServerHeader> headers;
    std::string body;
    std::string remoteIp;
    ConnectionPeer peer;
    // Whether the connection's owner was judged and may administer (see
    // HttpServerHandler::judgeOwner).
    bool ownerMayAdminister = false;
};

// Decodes URL escapes ("%" and two hex digits, and "+" as a blank when asked);
// false for a malformed escape.
bool urlDecode(const std::string& text, bool plusIsBlank, std::string& decoded);

// The value of an Allow header: the methods' names joined by ", ".
std::string httpMethodList(const std::vector<HttpServerMethod>& methods);

// Read view of the message of one event; valid while the event call lasts.
class HttpServerRequest : public Object {
public:
    HttpServerRequest() = default;
    HttpServerRequest(const HttpServerRequest&) = default;
    explicit HttpServerRequest(const HttpMessage* message);
    ~HttpServerRequest() override;

    // The same as message().
    std::string toString() const override;
    virtual HttpServerRequest& operator=(const HttpServerRequest& other);
    virtual void clear();
    // Exact, case-sensitive name; "" when absent.
    virtual std::string getHeader(const char* name) const;
    virtual std::string getHeader(const std::string& name) const;
    // A variable of the body read as a form, or of the query string: the name
    // compared without case, the value URL-decoded; "" when absent or empty.
    virtual std::string getFormVar(const char* name) const;
    virtual std::string getFormVar(const std::string& name) const;
    virtual std::string getQueryVar(const char* name) const;
    virtual std::string getQueryVar(const std::string& name) const;
    // Request line, header lines and body.
    virtual std::string message() const;
    virtual std::string body() const;
    virtual HttpServerMethod method() const;
    virtual std::string uri() const;
    virtual std::string proto() const;
    // The server receives requests only, so these are 0 and "".
    virtual int respCode() const;
    virtual std::string respStatusMsg() const;
    virtual std::string queryString() const;
    virtual std::vector<HttpServerHeader> headers() const;
    // Every value of the header lines of that name, compared without case,
    // in their order, empty values included (headers() leaves those out).
    std::vector<std::string> headerValues(const std::string& name) const;

    // The peer's IPv4 or IPv6 address; "" without a message.
    std::string remoteIp() const;
    // Whose places its connection shares (ConnectionPeer): another
    // computer's address, or the user of this computer that owns the
    // client's socket; empty without a message.
    ConnectionPeer peer() const;
    // True only when the server asked for a verdict on the connection's
    // owner before this request (HttpServerHandler::needsOwnerVerdict) and
    // the handler's judgeOwner() allowed that owner; false for another
    // computer and for an owner the kernel did not show.
    bool ownerMayAdminister() const;
    bool hasMessage() const { return fMessage != nullptr; }

    static HttpServerMethod httpMethodFromStr(const char* text);
    static HttpServerMethod httpMethodFromStr(const std::string& text);
    static std::string httpMethodToStr(const HttpServerMethod& method);

private:
    const HttpMessage* fMessage = nullptr;
};

}  // namespace qel
