#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel/net/httpconfig.h"
#include "qel/net/httpmessage.h"

struct MHD_Connection;
struct MHD_Response;

namespace qel {

// The answer to one request on a library connection. The handler's writes
// are collected and handed to the library in one piece when the handler
// returns, so head and body leave in as few writes as the library makes; an
// answer split over many small writes meets the peer's delayed
// acknowledgement and stalls about 40 ms.
//
// An answer is begun with its status, takes header lines, ends its head,
// takes its body and is finished. One finished goes out whole. One left
// unfinished goes out cut short: its head and what the body had, then the
// connection closes without the answer's end (no last chunk), so the client
// sees it incomplete rather than as a success. Writes out of that order throw
// IOException, as a write on a lost connection would.
class HttpConnection {
public:
    // A HEAD request's answer keeps its head and leaves out the body.
    HttpConnection(MHD_Connection* connection, bool headRequest);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    void begin(int status);
    void addHeader(const std::string& name, const std::string& value);
    // The body goes in the chunked coding, which the library frames.
    void useChunkedCoding();
    void endHead();
    void appendBody(const void* data, std::size_t length);
    // The body is the open file, owned from here on, of that size.
    void setFile(int fd, std::uint64_t size);
    // With closing, the connection ends after this answer.
    void finish(bool closing = false);
    // A whole "text/plain" answer.
    void sendText(int status, const std::string& text, bool closing,
                  const std::vector<HttpServerHeader>& headers = {});

    // True once the answer was begun: the static files can no longer answer.
    bool hasWritten() const { return fState != State::Empty; }
    bool isChunked() const { return fChunked; }
    // The static files answer once the handler returns, under the serving
    // options of the handler's own event, whatever the server's are by then.
    void requestStaticFiles(const HttpServerConfig& config) { fStaticFiles.emplace(config); }
    bool staticFilesRequested() const { return fStaticFiles.has_value(); }
    const HttpServerConfig& staticFilesConfig() const { return *fStaticFiles; }

    // Hands the answer to the library. False when there is none or the
    // library refused it: the library then closes the connection unanswered.
    bool queue();

private:
    enum class State { Empty, Head, Body, Finished };

    void require(bool inOrder) const;
    MHD_Response* wholeResponse();
    MHD_Response* cutShortResponse();
    void addHead(MHD_Response* response, bool whole) const;

    MHD_Connection* fConnection;
    bool fHeadRequest;
    State fState = State::Empty;
    int fStatus = 0;
    std::vector<HttpServerHeader> fHeaders;
    bool fChunked = false;
    bool fClosing = false;
    std::string fBody;
    int fFile = -1;
    std::uint64_t fFileSize = 0;
    std::optional<HttpServerConfig> fStaticFiles;
};

// The standard reason phrase of a status code.
std::string httpReasonPhrase(int status);

// The process-wide "Server" header text; the library's name until set.
std::string httpVersionHeader();
void setHttpVersionHeader(const char* text);

}  // namespace qel
