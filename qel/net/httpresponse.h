#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qel/net/httpconfig.h"
#include "qel/net/httpmessage.h"

namespace qel {

class HttpConnection;

// Writer for the answer to one event; valid while the event call lasts.
// The answer leaves when the handler returns, in as few writes as the
// library makes (see HttpConnection): whole when it was ended (sendData,
// sendError, sendFile, endChunked), cut short otherwise. Writes out of order
// (a header after the head, a chunk without initChunked, anything after the
// end) throw IOException.
class HttpServerResponse : public Object {
public:
    HttpServerResponse() = default;
    HttpServerResponse(const HttpServerResponse&) = default;
    HttpServerResponse(HttpConnection* connection, const HttpServerRequest& request,
                       std::shared_ptr<const HttpServerConfig> config);
    ~HttpServerResponse() override;

    virtual HttpServerResponse& operator=(const HttpServerResponse& other);
    virtual void clear();
    // Leaves the request to the static file server: possible only while
    // nothing was written.
    virtual void serveDirectory();
    virtual void sendFile(const std::string& path, const std::string& contentType, const std::string& extraHeaders);
    virtual void sendFile(const char* path, const char* contentType, const char* extraHeaders);
    // Begins the answer: status line and "Server" line.
    virtual void sendStatus(int code);
    // A closing error answer with the reason (the standard one when none) as body.
    virtual void sendError(int code, const char* reason);
    virtual void sendError(int code, const std::string& reason);
    virtual void sendHeader(const char* name, const char* value);
    virtual void sendHeader(const std::string& name, const std::string& value);
    virtual void sendHeader(const HttpServerHeader& header);
    virtual void sendHeaders(const std::vector<HttpServerHeader>& headers);
    virtual void initChunked(int status, const char* contentType, const std::vector<HttpServerHeader>* headers);
    virtual void initChunked(int status, const std::string& contentType, const std::vector<HttpServerHeader>* headers);
    virtual void sendChunked(const char* text);
    virtual void sendChunked(const std::string& text);
    virtual void sendChunked(const void* data, unsigned long length);
    // A body others keep too, such as a cache's rendered answer: it leaves
    // without a copy, held until sent however soon the others drop it.
    virtual void sendChunked(std::shared_ptr<const std::string> body);
    virtual void endChunked();
    virtual void sendData(const char* text, int status, const char* contentType,
                          const std::vector<HttpServerHeader>* headers);
    virtual void sendData(const std::string& text, int status, const std::string& contentType,
                          const std::vector<HttpServerHeader>* headers);
    virtual void sendData(const void* data, unsigned long length, int status, const char* contentType,
                          const std::vector<HttpServerHeader>* headers);
    virtual void sendData(const void* data, unsigned long length, int status, const std::string& contentType,
                          const std::vector<HttpServerHeader>* headers);

    // True once anything of an answer was written.
    bool hasWritten() const;

    // Event numbers: the twelve of HttpServerEvent are kept, others become 0.
    static int httpEventToMgEvent(const HttpServerEvent& event);
    static HttpServerEvent mgEventToHttpEvent(const int& event);

private:
    HttpConnection& connection() const;

    HttpConnection* fConnection = nullptr;
    HttpServerRequest fRequest;
    // The server's settings when the request arrived, read only when the
    // static files are asked for: shared, since copying them for every
    // request cost more than the rest of a cached answer.
    std::shared_ptr<const HttpServerConfig> fConfig;
};

}  // namespace qel
