#include "qel/net/httpresponse.h"

#include <civetweb.h>

#include <cstring>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/net/pollthread.h"
#include "qel/net/httpconnection.h"

namespace qel {

namespace {

const int EVENT_NUMBERS[] = {0, 1, 2, 3, 4, 5, 6, 100, 101, 102, 105, 106};

std::string statusLine(int code)
{
    return "HTTP/1.1 " + std::to_string(code) + " " + mg_get_response_code_text(nullptr, code) +
           "\r\nServer: " + httpVersionHeader() + "\r\n";
}

std::string headerLine(const std::string& name, const std::string& value) { return name + ": " + value + "\r\n"; }


}  // namespace

HttpServerResponse::HttpServerResponse(HttpConnection* connection, const HttpServerRequest& request,
                                       const HttpServerConfig& config)
    : fConnection(connection), fRequest(request), fConfig(config)
{
}

HttpServerResponse::~HttpServerResponse() = default;

HttpServerResponse& HttpServerResponse::operator=(const HttpServerResponse& other)
{
    fConnection = other.fConnection;
    fRequest = other.fRequest;
    fConfig = other.fConfig;
    return *this;
}

void HttpServerResponse::clear()
{
    fConnection = nullptr;
    fRequest.clear();
    fConfig.clear();
}

HttpConnection& HttpServerResponse::connection() const
{
    if (!fConnection)
        throw NullPointerException("Connection is NULL.", -200);
    return *fConnection;
}

bool HttpServerResponse::hasWritten() const { return fConnection && fConnection->hasWritten(); }

void HttpServerResponse::serveDirectory()
{
    if (!fConnection || !fRequest.hasMessage())
        throw NullPointerException("Connection, message or options are NULL.", -200);
    fConnection->requestStaticFiles();
}

void HttpServerResponse::sendFile(const std::string& path, const std::string& contentType,
                                  const std::string& extraHeaders)
{
    sendFile(path.c_str(), contentType.empty() ? nullptr : contentType.c_str(),
             extraHeaders.empty() ? nullptr : extraHeaders.c_str());
}

void HttpServerResponse::sendFile(const char* path, const char* contentType, const char* extraHeaders)
{
    if (!path || !*path)
        throw InvalidArgumentException("Filename is invalid.", -202);
    if (!fConnection || !fRequest.hasMessage())
        throw NullPointerException("Connection or message are NULL.", -200);
    fConnection->setStatus(200);
    mg_send_mime_file2(fConnection->native(), path, contentType ? contentType : "text/plain", extraHeaders);
}

void HttpServerResponse::sendStatus(int code)
{
    HttpConnection& out = connection();
    out.setStatus(code);
    out.write(statusLine(code));
}

void HttpServerResponse::sendError(int code, const char* reason)
{
    HttpConnection& out = connection();
    std::string body = reason ? reason : mg_get_response_code_text(nullptr, code);
    out.setStatus(code);
    out.write(statusLine(code) + "Content-Type: text/plain\r\nConnection: close\r\n" +
              headerLine("Content-Length", std::to_string(body.size())) + "\r\n" + body);
    out.flush();
}

void HttpServerResponse::sendError(int code, const std::string& reason)
{
    sendError(code, reason.empty() ? nullptr : reason.c_str());
}

void HttpServerResponse::sendHeader(const char* name, const char* value)
{
    HttpConnection& out = connection();
    if (!name || !*name)
        throw InvalidArgumentException("Header: Name is NULL or empty.", -202);
    out.write(headerLine(name, value ? value : ""));
}

void HttpServerResponse::sendHeader(const std::string& name, const std::string& value)
{
    sendHeader(name.c_str(), value.c_str());
}

void HttpServerResponse::sendHeader(const HttpServerHeader& header) { sendHeader(header.name(), header.value()); }

void HttpServerResponse::sendHeaders(const std::vector<HttpServerHeader>& headers)
{
    for (const HttpServerHeader& header : headers)
        sendHeader(header);
}

void HttpServerResponse::initChunked(int status, const char* contentType, const std::vector<HttpServerHeader>* headers)
{
    HttpConnection& out = connection();
    sendStatus(status);
    out.write("Transfer-Encoding: chunked\r\n");
    if (contentType && *contentType)
        out.write(headerLine("Content-Type", contentType));
    if (headers)
        sendHeaders(*headers);
    out.write("\r\n");
}

void HttpServerResponse::initChunked(int status, const std::string& contentType,
                                     const std::vector<HttpServerHeader>* headers)
{
    initChunked(status, contentType.c_str(), headers);
}

void HttpServerResponse::sendChunked(const char* text) { sendChunked(text, textLength(text)); }

void HttpServerResponse::sendChunked(const std::string& text) { sendChunked(text.c_str()); }

void HttpServerResponse::sendChunked(const void* data, unsigned long length)
{
    if (!length)
        return;
    HttpConnection& out = connection();
    requireData(data, length);
    char size[20];
    out.write(size, std::snprintf(size, sizeof(size), "%lx\r\n", length));
    out.write(data, length);
    out.write("\r\n");
}

void HttpServerResponse::endChunked()
{
    HttpConnection& out = connection();
    out.write("0\r\n\r\n");
    out.flush();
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
    HttpConnection& out = connection();
    requireData(data, length);
    std::string block;
    if (contentType && *contentType)
        block = "Content-Type: " + std::string(contentType);
    if (headers) {
        for (const HttpServerHeader& header : *headers)
            block += (block.empty() ? "" : "\r\n") + header.name() + ": " + header.value();
    }
    std::string head = statusLine(status);
    if (!block.empty())
        head += block + "\r\n";
    head += headerLine("Content-Length", std::to_string(length)) + "\r\n";
    out.setStatus(status);
    out.write(head);
    if (length)
        out.write(data, length);
    out.flush();
}

int HttpServerResponse::httpEventToMgEvent(const HttpServerEvent& event) { return mgEventToHttpEvent(event); }

HttpServerEvent HttpServerResponse::mgEventToHttpEvent(const int& event)
{
    for (int known : EVENT_NUMBERS) {
        if (known == event)
            return static_cast<HttpServerEvent>(event);
    }
    return HTTP_EVENT_OTHER;
}

}  // namespace qel
