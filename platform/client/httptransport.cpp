#include "platform/client/httptransport.h"

#include <curl/curl.h>

#include <memory>

#include "qel/exception.h"

namespace tarvello::clientlib {

namespace {

// libcurl's process-wide state, set up on first use and released when this
// library is unloaded.
class CurlLibrary {
public:
    CurlLibrary() : fReady(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
    ~CurlLibrary()
    {
        if (fReady)
            curl_global_cleanup();
    }

    bool ready() const { return fReady; }

private:
    bool fReady;
};

void requireCurl()
{
    static const CurlLibrary library;
    if (!library.ready())
        throw qel::IOException("libcurl could not be initialised");
}

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Easy = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

struct Received {
    std::string body;
    bool tooLong = false;
};

size_t receive(char* data, size_t size, size_t count, void* target)
{
    auto* received = static_cast<Received*>(target);
    const size_t length = size * count;
    if (received->body.size() + length > HttpTransport::MAX_REPLY_BYTES) {
        received->tooLong = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    received->body.append(data, length);
    return length;
}

void append(HeaderList& headers, const char* line)
{
    curl_slist* longer = curl_slist_append(headers.get(), line);
    if (!longer)
        throw qel::OutOfMemoryException("Cannot build the request headers");
    headers.release();
    headers.reset(longer);
}

// Options whose failure would leave the request unsafe or unbounded.
void set(CURL* easy, CURLoption option, long value)
{
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw qel::IOException("libcurl refused a required option");
}

void set(CURL* easy, CURLoption option, const char* value)
{
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw qel::IOException("libcurl refused a required option");
}

}  // namespace

HttpReply HttpTransport::exchange(const HttpRequest& request)
{
    requireCurl();
    const Easy easy(curl_easy_init());
    if (!easy)
        throw qel::IOException("libcurl could not make a request");
    CURL* const handle = easy.get();

    set(handle, CURLOPT_URL, request.url.c_str());
    // A caller's timer thread must not get signals; the time-outs still hold.
    set(handle, CURLOPT_NOSIGNAL, 1L);
    set(handle, CURLOPT_PROTOCOLS_STR, "http");
    set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    set(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy turns off every proxy, those of http_proxy and
    // all_proxy included: the computer's commands go to its own service.
    set(handle, CURLOPT_PROXY, "");
    set(handle, CURLOPT_NOPROXY, "*");
    set(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    set(handle, CURLOPT_TIMEOUT_MS, TOTAL_TIMEOUT_MS);
    // The path goes out exactly as built, dot segments and all.
    set(handle, CURLOPT_PATH_AS_IS, 1L);
    set(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BYTES)) != CURLE_OK)
        throw qel::IOException("libcurl refused a required option");

    HeaderList headers;
    append(headers, "Accept: application/json");
    // The body goes with the request line; the client never waits for a
    // "100 Continue".
    append(headers, "Expect:");
    const std::string method = request.method;
    if (method == "GET" && !request.body.empty())
        throw qel::InvalidArgumentException("A GET request carries no body");
    if (!request.body.empty() || method == "POST") {
        append(headers, "Content-Type: application/json");
        set(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        set(handle, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    if (method != "GET" && method != "POST")
        set(handle, CURLOPT_CUSTOMREQUEST, request.method);
    if (curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK)
        throw qel::IOException("libcurl refused a required option");

    Received received;
    if (curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &receive) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received) != CURLE_OK)
        throw qel::IOException("libcurl refused a required option");
    char reason[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, reason);

    const CURLcode result = curl_easy_perform(handle);
    if (received.tooLong)
        throw qel::IOException("answer longer than " + std::to_string(MAX_REPLY_BYTES) + " bytes");
    if (result != CURLE_OK)
        throw TransferFailure(*reason ? reason : curl_easy_strerror(result), result);

    HttpReply reply;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    const char* contentType = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        reply.contentType = contentType;
    reply.body = std::move(received.body);
    return reply;
}

}  // namespace tarvello::clientlib
