/*
 * Builds one HTTP answer on a libmicrohttpd connection in a fixed order: begin(status), addHeader
 * calls, endHead, then a body (appended text, a shared string, or a file), then finish. Each step
 * checks the state through require and throws IOException when it comes out of order. queue()
 * turns what was built into a library response. A finished answer goes whole. An unfinished one is
 * cut short: it sends what body there is, then an error, so the client never sees a complete
 * answer. The Server header text is process-wide and guarded by a mutex.
 */
#include "qel/net/httpconnection.h"

#include <microhttpd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "qel/appguard.h"
#include "qel/exception.h"

namespace qel {

namespace {

// The library asks for the body of an unknown length in blocks of this size.
constexpr std::size_t BODY_BLOCK = 16 * 1024;

// Guards versionHeader, which httpVersionHeader and setHttpVersionHeader may touch from any
// thread.
std::mutex versionHeaderMutex;
// Empty means "libmicrohttpd/" plus the library's version.
std::string versionHeader;

// Free callback for a response built on a heap string; the library calls it once it is done with
// the buffer.
void deleteBody(void* body) { delete static_cast<std::string*>(body); }

// The library's hold on a shared body, released once the answer has left.
using SharedBody = std::shared_ptr<const std::string>;
// Deleting the heap shared_ptr drops only the library's reference; the string lives on while
// anyone else holds it.
void releaseSharedBody(void* hold) { delete static_cast<SharedBody*>(hold); }

// The collected body, then an error: the library closes the connection
// without the answer's end.
ssize_t readThenFail(void* body, std::uint64_t position, char* buffer, std::size_t capacity)
{
    const std::string& bytes = *static_cast<const std::string*>(body);
    // Past the end, the body is exhausted. Example: 40000 bytes read in 16384-byte blocks gives
    // 16384, 16384 and 7232 bytes, then the error at position 40000.
    if (position >= bytes.size())
        return MHD_CONTENT_READER_END_WITH_ERROR;
    std::size_t length = std::min<std::size_t>(capacity, bytes.size() - position);
    std::memcpy(buffer, bytes.data() + position, length);
    return static_cast<ssize_t>(length);
}

bool isTransferEncoding(const HttpServerHeader& header)
{
    // Header names compare case-insensitively, so a caller's "transfer-encoding" is caught as
    // well.
    return strcasecmp(header.name().c_str(), MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0;
}

}  // namespace

HttpConnection::HttpConnection(MHD_Connection* connection, bool headRequest)
    : fConnection(connection), fHeadRequest(headRequest)
{
}

HttpConnection::~HttpConnection()
{
    // Still open only if it was never handed to the library; wholeResponse clears fFile on
    // handover, so the descriptor is not closed twice.
    if (fFile >= 0)
        close(fFile);
}

void HttpConnection::require(bool inOrder) const
{
    // Checked first, so writing to a finished answer reports "already complete" rather than "out
    // of order".
    if (fState == State::Finished)
        throw IOException("Error writing the answer: it is already complete.", -320);
    if (!inOrder)
        throw IOException("Error writing the answer: out of order.", -320);
}

void HttpConnection::begin(int status)
{
    require(fState == State::Empty);
    fStatus = status;
    fState = State::Head;
}

void HttpConnection::addHeader(const std::string& name, const std::string& value)
{
    // Only valid between begin and endHead.
    require(fState == State::Head);
    fHeaders.emplace_back(name, value);
}

void HttpConnection::useChunkedCoding()
{
    // The header is added first; if addHeader throws, fChunked stays unset.
    addHeader(MHD_HTTP_HEADER_TRANSFER_ENCODING, "chunked");
    fChunked = true;
}

void HttpConnection::endHead()
{
    require(fState == State::Head);
    fState = State::Body;
}

void HttpConnection::appendBody(const void* data, std::size_t length)
{
    require(fState == State::Body && fFile < 0);
    // A held shared body is copied into fBody first, so the new bytes follow it.
    if (fSharedBody) {
        fBody = *fSharedBody;
        fSharedBody.reset();
    }
    fBody.append(static_cast<const char*>(data), length);
}

void HttpConnection::appendSharedBody(std::shared_ptr<const std::string> body)
{
    require(fState == State::Body && fFile < 0);
    // A null or empty piece changes nothing.
    if (!body || body->empty())
        return;
    // The first piece is kept without copying; any later piece copies everything into fBody.
    if (fBody.empty() && !fSharedBody)
        fSharedBody = std::move(body);
    else
        appendBody(body->data(), body->size());
}

void HttpConnection::setFile(int fd, std::uint64_t size)
{
    // Takes ownership of fd, so a refused call closes it before rethrowing.
    try {
        require(fState == State::Body && fFile < 0 && fBody.empty());
    } catch (...) {
        close(fd);
        throw;
    }
    fFile = fd;
    fFileSize = size;
}

void HttpConnection::finish(bool closing)
{
    require(fState == State::Body);
    fClosing = closing;
    fState = State::Finished;
}

void HttpConnection::sendText(int status, const std::string& text, bool closing,
                              const std::vector<HttpServerHeader>& headers)
{
    // Throws IOException if this answer has already begun; extra headers follow Content-Type.
    begin(status);
    addHeader(MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    for (const HttpServerHeader& header : headers)
        addHeader(header.name(), header.value());
    endHead();
    appendBody(text.data(), text.size());
    finish(closing);
}

MHD_Response* HttpConnection::wholeResponse()
{
    // On success the library owns the descriptor; on failure fFile keeps it and the destructor
    // closes it.
    if (fFile >= 0) {
        MHD_Response* response = MHD_create_response_from_fd64(fFileSize, fFile);
        if (response)
            fFile = -1;
        return response;
    }
    if (fSharedBody) {
        // A heap copy of the shared_ptr keeps the string alive until the library frees the
        // response.
        auto* hold = new SharedBody(std::move(fSharedBody));
        MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
            (*hold)->size(), const_cast<char*>((*hold)->data()), releaseSharedBody, hold);
        if (!response)
            delete hold;
        return response;
    }
    auto* body = new std::string(std::move(fBody));
    MHD_Response* response =
        MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), deleteBody, body);
    if (!response)
        delete body;
    return response;
}

MHD_Response* HttpConnection::cutShortResponse()
{
    // A HEAD answer carries no body, so its cut-short form is simply empty.
    if (fHeadRequest)
        return MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
    // The shared body is copied and an owned one moved; readThenFail streams it, then fails.
    auto* body = new std::string(fSharedBody ? *fSharedBody : std::move(fBody));
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, BODY_BLOCK, readThenFail, body, deleteBody);
    if (!response)
        delete body;
    return response;
}

void HttpConnection::addHead(MHD_Response* response, bool whole) const
{
    MHD_add_response_header(response, MHD_HTTP_HEADER_SERVER, httpVersionHeader().c_str());
    // The chunked coding frames a whole body. The library chooses the coding
    // of a cut-short body itself, and would end the answer to a HEAD request
    // with a stray last chunk: that answer announces its length instead.
    const bool chunkedCoding = whole && !fHeadRequest;
    // Transfer-Encoding is dropped unless the answer is whole and not for HEAD.
    for (const HttpServerHeader& header : fHeaders) {
        if (isTransferEncoding(header) && !chunkedCoding)
            continue;
        // The library refuses empty values and line breaks; a blank, which
        // readers strip, keeps an empty header. Refused lines (such as a
        // length the library sets itself) are left out.
        const std::string& value = header.value();
        MHD_add_response_header(response, header.name().c_str(), value.empty() ? " " : value.c_str());
    }
    // A cut-short answer ends in an error, so the connection is marked to close.
    if (fClosing || !whole)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
}

bool HttpConnection::queue()
{
    // Nothing begun means nothing to queue.
    if (fState == State::Empty)
        return false;
    const bool whole = fState == State::Finished;
    MHD_Response* response = whole ? wholeResponse() : cutShortResponse();
    if (!response)
        return false;
    addHead(response, whole);
    const bool queued = MHD_queue_response(fConnection, static_cast<unsigned int>(fStatus), response) == MHD_YES;
    // MHD_queue_response holds its own reference, so dropping this one leaves the queued response
    // in place.
    MHD_destroy_response(response);
    return queued;
}

// E.g. 404 gives "Not Found".
std::string httpReasonPhrase(int status) { return MHD_get_reason_phrase_for(static_cast<unsigned int>(status)); }

std::string httpVersionHeader()
{
    std::lock_guard<std::mutex> guard(versionHeaderMutex);
    // Returned as a copy, so the caller's text stays stable after the lock is released.
    return versionHeader.empty() ? std::string("libmicrohttpd/") + MHD_get_version() : versionHeader;
}

void setHttpVersionHeader(const char* text)
{
    std::lock_guard<std::mutex> guard(versionHeaderMutex);
    // Null or "" restores the library's name and version.
    versionHeader = text ? text : "";
}

}  // namespace qel
