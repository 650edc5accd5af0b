/*
 * Writes the answer to one server event through a borrowed HttpConnection, alongside the request
 * and a shared server config. Every sending method reaches the connection through connection(),
 * which throws NullPointerException (-200) when none is set. The methods then drive the connection
 * in a fixed order: begin, addHeader, endHead, appendBody, finish. A chunked answer needs
 * initChunked first, then any number of sendChunked calls, then endChunked. serveDirectory and
 * sendFile hand the answer to static file serving instead.
 */
#include "qel/net/httpresponse.h"

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/net/httpconnection.h"
#include "qel/net/httpfiles.h"
#include "qel/net/pollthread.h"

namespace qel {

namespace {

// The event numbers mgEventToHttpEvent passes through unchanged; any other number becomes
// HTTP_EVENT_OTHER.
const int EVENT_NUMBERS[] = {0, 1, 2, 3, 4, 5, 6, 100, 101, 102, 105, 106};

}  // namespace

HttpServerResponse::HttpServerResponse(HttpConnection* connection, const HttpServerRequest& request,
                                       std::shared_ptr<const HttpServerConfig> config)
    : fConnection(connection), fRequest(request), fConfig(std::move(config))
{
}

HttpServerResponse::~HttpServerResponse() = default;

// Only the pointer is copied, so both responses then write to the same HttpConnection.
HttpServerResponse& HttpServerResponse::operator=(const HttpServerResponse& other)
{
    fConnection = other.fConnection;
    fRequest = other.fRequest;
    fConfig = other.fConfig;
    return *this;
}

// After this, every sending method throws NullPointerException, and hasWritten returns false.
void HttpServerResponse::clear()
{
    fConnection = nullptr;
    fRequest.clear();
    fConfig.reset();
}

HttpConnection& HttpServerResponse::connection() const
{
    if (!fConnection)
        throw NullPointerException("Connection is NULL.", -200);
    return *fConnection;
}

// Returns false rather than throwing when no connection is set.
bool HttpServerResponse::hasWritten() const { return fConnection && fConnection->hasWritten(); }

void HttpServerResponse::serveDirectory()
{
    // Needs all three, because the config is dereferenced for requestStaticFiles.
    if (!fConnection || !fRequest.hasMessage() || !fConfig)
        throw NullPointerException("Connection, message or options are NULL.", -200);
    fConnection->requestStaticFiles(*fConfig);
}

void HttpServerResponse::sendFile(const std::string& path, const std::string& contentType,
                                  const std::string& extraHeaders)
{
    // Empty strings become null, so an empty contentType falls back to "text/plain" and empty
    // extraHeaders add no header lines.
    sendFile(path.c_str(), contentType.empty() ? nullptr : contentType.c_str(),
             extraHeaders.empty() ? nullptr : extraHeaders.c_str());
}

void HttpServerResponse::sendFile(const char* path, const char* contentType, const char* extraHeaders)
{
    // The path is checked before the connection, so an empty path throws InvalidArgumentException
    // even when there is no connection.
    if (!path || !*path)
        throw InvalidArgumentException("Filename is invalid.", -202);
    if (!fConnection || !fRequest.hasMessage())
        throw NullPointerException("Connection or message are NULL.", -200);
    StaticFiles::sendFile(*fConnection, path, contentType ? contentType : "text/plain",
                          StaticFiles::headerLines(extraHeaders ? extraHeaders : ""));
}

void HttpServerResponse::sendStatus(int code) { connection().begin(code); }

void HttpServerResponse::sendError(int code, const char* reason)
{
    HttpConnection& out = connection();
    // A null reason sends the standard phrase. The string overload turns "" into null, so
    // sendError(404, "") sends httpReasonPhrase(404).
    out.sendText(code, reason ? reason : httpReasonPhrase(code), true);
}

void HttpServerResponse::sendError(int code, const std::string& reason)
{
    sendError(code, reason.empty() ? nullptr : reason.c_str());
}

void HttpServerResponse::sendHeader(const char* name, const char* value)
{
    HttpConnection& out = connection();
    // The connection is checked first, so a missing connection throws NullPointerException before
    // the name is checked. A null value is sent as an empty value.
    if (!name || !*name)
        throw InvalidArgumentException("Header: Name is NULL or empty.", -202);
    out.addHeader(name, value ? value : "");
}

void HttpServerResponse::sendHeader(const std::string& name, const std::string& value)
{
    sendHeader(name.c_str(), value.c_str());
}

void HttpServerResponse::sendHeader(const HttpServerHeader& header) { sendHeader(header.name(), header.value()); }

void HttpServerResponse::sendHeaders(const std::vector<HttpServerHeader>& headers)
{
    // Stops at the first header that throws; headers added before it stay added.
    for (const HttpServerHeader& header : headers)
        sendHeader(header);
}

void HttpServerResponse::initChunked(int status, const char* contentType, const std::vector<HttpServerHeader>* headers)
{
    // Order: status, chunked coding, Content-Type (only when non-empty), caller headers, then
    // endHead. After endHead no more headers can be added.
    HttpConnection& out = connection();
    sendStatus(status);
    out.useChunkedCoding();
    if (contentType && *contentType)
        out.addHeader("Content-Type", contentType);
    if (headers)
        sendHeaders(*headers);
    out.endHead();
}

void HttpServerResponse::initChunked(int status, const std::string& contentType,
                                     const std::vector<HttpServerHeader>* headers)
{
    initChunked(status, contentType.c_str(), headers);
}

void HttpServerResponse::sendChunked(const char* text) { sendChunked(text, textLength(text)); }

// Goes through the char* overload, so the length comes from textLength of c_str() and not from
// text.size().
void HttpServerResponse::sendChunked(const std::string& text) { sendChunked(text.c_str()); }

// The library frames the body of a chunked answer: what the handler sends
// in several chunks leaves as one.
void HttpServerResponse::sendChunked(const void* data, unsigned long length)
{
    // Returns before any check, so an empty chunk is accepted even with no connection or no open
    // chunked answer.
    if (!length)
        return;
    HttpConnection& out = connection();
    requireData(data, length);
    if (!out.isChunked())
        throw IOException("Error writing the answer: no chunked answer is open.", -320);
    out.appendBody(data, length);
}

void HttpServerResponse::sendChunked(std::shared_ptr<const std::string> body)
{
    // Checks only that a chunked answer is open; the body pointer is moved on to the connection.
    HttpConnection& out = connection();
    if (!out.isChunked())
        throw IOException("Error writing the answer: no chunked answer is open.", -320);
    out.appendSharedBody(std::move(body));
}

void HttpServerResponse::endChunked()
{
    HttpConnection& out = connection();
    if (!out.isChunked())
        throw IOException("Error writing the answer: no chunked answer is open.", -320);
    out.finish();
}

void HttpServerResponse::sendData(const char* text, int status, const char* contentType,
                                  const std::vector<HttpServerHeader>* headers)
{
    sendData(text, textLength(text), status, contentType, headers);
}

void HttpServerResponse::sendData(const std::string& text, int status, const std::string& contentType,
                                  const std::vector<HttpServerHeader>* headers)
{
    sendData(text.c_str(), status, contentType.c_str(), headers);
}

void HttpServerResponse::sendData(const void* data, unsigned long length, int status, const std::string& contentType,
                                  const std::vector<HttpServerHeader>* headers)
{
    sendData(data, length, status, contentType.c_str(), headers);
}

void HttpServerResponse::sendData(const void* data, unsigned long length, int status, const char* contentType,
                                  const std::vector<HttpServerHeader>* headers)
{
    // Sends a whole answer in one call. Unlike initChunked, headers go straight to addHeader and
    // skip sendHeader's empty-name check.
    HttpConnection& out = connection();
    requireData(data, length);
    out.begin(status);
    if (contentType && *contentType)
        out.addHeader("Content-Type", contentType);
    if (headers) {
        for (const HttpServerHeader& header : *headers)
            out.addHeader(header.name(), header.value());
    }
    out.endHead();
    out.appendBody(data, length);
    out.finish();
}

// Converts through the same table: a value listed in EVENT_NUMBERS comes back unchanged, and
// anything else comes back as HTTP_EVENT_OTHER.
int HttpServerResponse::httpEventToMgEvent(const HttpServerEvent& event) { return mgEventToHttpEvent(event); }

HttpServerEvent HttpServerResponse::mgEventToHttpEvent(const int& event)
{
    // A linear scan of the twelve entries; the first match returns the number cast to
    // HttpServerEvent.
    for (int known : EVENT_NUMBERS) {
        if (known == event)
            return static_cast<HttpServerEvent>(event);
    }
    return HTTP_EVENT_OTHER;
}

}  // namespace qel
