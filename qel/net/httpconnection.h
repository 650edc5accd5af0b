#pragma once

#include <cstddef>
#include <string>

struct mg_connection;

namespace qel {

// The answer side of one request on a library connection. Writes are
// collected and handed to the socket in one write where the answer allows,
// since an answer split over many small writes meets the peer's delayed
// acknowledgement and stalls about 40 ms.
class HttpConnection {
public:
    explicit HttpConnection(mg_connection* connection);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Queues bytes; a large backlog goes out at once so memory stays bounded.
    void write(const void* data, std::size_t length);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Sends what is queued; throws IOException when the peer is gone.
    void flush();
    // Lets the library write directly (static files): what is queued goes first.
    mg_connection* native();

    // True once anything was queued or written: the static file server can
    // no longer answer on this connection.
    bool hasWritten() const { return fWritten; }
    void requestStaticFiles() { fStaticFiles = true; }
    bool staticFilesRequested() const { return fStaticFiles; }
    void setStatus(int status) { fStatus = status; }
    int status() const { return fStatus; }

private:
    mg_connection* fConnection;
    std::string fPending;
    bool fWritten = false;
    bool fStaticFiles = false;
    int fStatus = 0;
};

// The process-wide "Server" header text; CivetWeb's own name until set.
std::string httpVersionHeader();
void setHttpVersionHeader(const char* text);

}  // namespace qel
