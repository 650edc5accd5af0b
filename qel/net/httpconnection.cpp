#include "qel/net/httpconnection.h"

#include <civetweb.h>

#include <mutex>

#include "qel/appguard.h"
#include "qel/exception.h"

namespace qel {

namespace {

// Beyond this the queue goes out before more is added.
constexpr std::size_t MAX_PENDING = 64 * 1024;

std::mutex versionHeaderMutex;
std::string versionHeader;

}  // namespace

HttpConnection::HttpConnection(mg_connection* connection) : fConnection(connection) {}

void HttpConnection::write(const void* data, std::size_t length)
{
    fWritten = true;
    fPending.append(static_cast<const char*>(data), length);
    if (fPending.size() > MAX_PENDING)
        flush();
}

void HttpConnection::flush()
{
    if (fPending.empty())
        return;
    std::string bytes;
    bytes.swap(fPending);
    if (mg_write(fConnection, bytes.data(), bytes.size()) != static_cast<int>(bytes.size()))
        throw IOException("Error writing the answer: the connection is closed.", -320);
}

mg_connection* HttpConnection::native()
{
    flush();
    fWritten = true;
    return fConnection;
}

std::string httpVersionHeader()
{
    std::lock_guard<std::mutex> guard(versionHeaderMutex);
    return versionHeader.empty() ? std::string("CivetWeb/") + mg_version() : versionHeader;
}

void setHttpVersionHeader(const char* text)
{
    std::lock_guard<std::mutex> guard(versionHeaderMutex);
    versionHeader = text ? text : "";
}

}  // namespace qel
