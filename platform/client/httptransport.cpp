#include "platform/client/httptransport.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "qel/exception.h"
#include "qel/logger.h"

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

struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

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

// One request on an easy handle: its options, its headers and its answer as
// it arrives. Options point into the object, so it stays where it was made.
class Transfer {
public:
    // A new connection comes from one of `ports`, when given.
    Transfer(CURL* easy, const HttpRequest& request, std::optional<PrivilegedPorts::Range> ports);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Whether a new connection is bound to the ports.
    bool bound() const { return fBound; }
    // The next try connects from an ordinary port.
    void unbind();

    // The reply of the transfer libcurl ended with `result`; throws what
    // stopped it.
    HttpReply finish(CURLcode result);

private:
    void bindTo(long first, long count);

    CURL* const fEasy;
    bool fBound = false;
    HeaderList fHeaders;
    Received fReceived;
    char fReason[CURL_ERROR_SIZE] = "";
};

Transfer::Transfer(CURL* easy, const HttpRequest& request, std::optional<PrivilegedPorts::Range> ports)
    : fEasy(easy)
{
    if (ports) {
        bindTo(ports->first, ports->count);
        fBound = true;
    }
    set(easy, CURLOPT_URL, request.url.c_str());
    // A caller's timer thread must not get signals; the time-outs still hold.
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_PROTOCOLS_STR, "http");
    set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    set(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy turns off every proxy, those of http_proxy and
    // all_proxy included: the computer's commands go to its own service.
    set(easy, CURLOPT_PROXY, "");
    set(easy, CURLOPT_NOPROXY, "*");
    set(easy, CURLOPT_CONNECTTIMEOUT_MS, HttpTransport::CONNECT_TIMEOUT_MS);
    set(easy, CURLOPT_TIMEOUT_MS, HttpTransport::TOTAL_TIMEOUT_MS);
    // The path goes out exactly as built, dot segments and all.
    set(easy, CURLOPT_PATH_AS_IS, 1L);
    set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HttpTransport::MAX_REPLY_BYTES)) !=
        CURLE_OK)
        throw qel::IOException("libcurl refused a required option");

    append(fHeaders, "Accept: application/json");
    // The body goes with the request line; the client never waits for a
    // "100 Continue".
    append(fHeaders, "Expect:");
    const std::string method = request.method;
    if (method == "GET" && !request.body.empty())
        throw qel::InvalidArgumentException("A GET request carries no body");
    if (!request.body.empty() || method == "POST") {
        append(fHeaders, "Content-Type: application/json");
        set(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        set(easy, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    if (method != "GET" && method != "POST")
        set(easy, CURLOPT_CUSTOMREQUEST, request.method);
    if (curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fHeaders.get()) != CURLE_OK)
        throw qel::IOException("libcurl refused a required option");

    if (curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &receive) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &fReceived) != CURLE_OK)
        throw qel::IOException("libcurl refused a required option");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, fReason);
}

// A connection from one of the few privileged ports is closed with a reset
// rather than a FIN when this side closes it (a handle disconnecting, a
// program leaving): a FIN would hold the port in TIME_WAIT for 60 s, and a
// program that connects and leaves every few seconds would soon find none
// free. The connection is idle or given up by then, so nothing is lost.
int closeWithoutTimeWait(void*, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const linger abortive{1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    return CURL_SOCKOPT_OK;
}

void Transfer::bindTo(long first, long count)
{
    set(fEasy, CURLOPT_LOCALPORT, first);
    set(fEasy, CURLOPT_LOCALPORTRANGE, count);
    const curl_sockopt_callback onSocket = first != 0 ? &closeWithoutTimeWait : nullptr;
    if (curl_easy_setopt(fEasy, CURLOPT_SOCKOPTFUNCTION, onSocket) != CURLE_OK)
        throw qel::IOException("libcurl refused a required option");
}

void Transfer::unbind()
{
    // libcurl's defaults: any port the kernel gives.
    bindTo(0, 1);
    fBound = false;
    *fReason = '\0';
}

HttpReply Transfer::finish(CURLcode result)
{
    if (fReceived.tooLong)
        throw qel::IOException("answer longer than " + std::to_string(HttpTransport::MAX_REPLY_BYTES) + " bytes");
    if (result != CURLE_OK)
        throw TransferFailure(*fReason ? fReason : curl_easy_strerror(result), result);
    HttpReply reply;
    curl_easy_getinfo(fEasy, CURLINFO_RESPONSE_CODE, &reply.status);
    const char* contentType = nullptr;
    if (curl_easy_getinfo(fEasy, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        reply.contentType = contentType;
    reply.body = std::move(fReceived.body);
    return reply;
}

}  // namespace

// A request sent together with others: its own easy handle in the multi
// handle while it runs, taken out again when it goes.
class HttpTransport::MultiMember {
public:
    MultiMember(CURLM* multi, const HttpRequest& request, std::optional<PrivilegedPorts::Range> ports)
        : fMulti(multi), fEasy(newEasy()), fTransfer(std::make_unique<Transfer>(fEasy.get(), request, ports))
    {
        add();
    }
    MultiMember(const MultiMember&) = delete;
    MultiMember& operator=(const MultiMember&) = delete;
    ~MultiMember()
    {
        if (fAdded)
            curl_multi_remove_handle(fMulti, fEasy.get());
    }

    CURL* easy() const { return fEasy.get(); }
    bool bound() const { return fTransfer->bound(); }
    const std::optional<CURLcode>& result() const { return fResult; }
    void end(CURLcode result) { fResult = result; }
    // Sends the request again, from an ordinary port.
    void againUnbound()
    {
        curl_multi_remove_handle(fMulti, fEasy.get());
        fAdded = false;
        fResult.reset();
        fTransfer->unbind();
        add();
    }
    // The reply, or what stopped the request; a request libcurl never ended
    // failed with its multi handle.
    HttpReply reply()
    {
        if (!fResult)
            throw qel::IOException("libcurl could not carry the request");
        return fTransfer->finish(*fResult);
    }

private:
    void add()
    {
        if (curl_multi_add_handle(fMulti, fEasy.get()) != CURLM_OK)
            throw qel::IOException("libcurl could not take the request");
        fAdded = true;
    }

    CURLM* const fMulti;
    Easy fEasy;
    std::unique_ptr<Transfer> fTransfer;
    bool fAdded = false;
    std::optional<CURLcode> fResult;
};

const HttpReply& HttpOutcome::get() const
{
    if (failure)
        std::rethrow_exception(failure);
    return reply;
}

HttpTransport::Easy HttpTransport::newEasy()
{
    requireCurl();
    Easy easy(curl_easy_init());
    if (!easy)
        throw qel::IOException("libcurl could not make a request");
    return easy;
}

HttpTransport::HttpTransport(qel::Logger* log, PrivilegedPorts& ports, std::chrono::milliseconds shortageEndsAfter)
    : fLog(log), fPorts(ports), fShortage(shortageEndsAfter)
{
}

HttpTransport::~HttpTransport() = default;

void HttpTransport::closeConnections()
{
    // Closed once the lock is given back.
    std::vector<Easy> closed;
    Multi closedMulti;
    const std::lock_guard<std::mutex> lock(fLock);
    closed.swap(fIdle);
    closedMulti.swap(fIdleMulti);
}

HttpTransport::Easy HttpTransport::takeConnection()
{
    {
        const std::lock_guard<std::mutex> lock(fLock);
        if (!fIdle.empty()) {
            Easy easy = std::move(fIdle.back());
            fIdle.pop_back();
            return easy;
        }
    }
    return newEasy();
}

void HttpTransport::keepConnection(Easy easy)
{
    // Every option back to its default, so that nothing points at the
    // finished request's buffers; the connection stays open.
    curl_easy_reset(easy.get());
    const std::lock_guard<std::mutex> lock(fLock);
    if (fIdle.size() < MAX_KEPT_CONNECTIONS)
        fIdle.push_back(std::move(easy));
}

HttpTransport::Multi HttpTransport::takeMulti()
{
    {
        const std::lock_guard<std::mutex> lock(fLock);
        if (fIdleMulti)
            return std::move(fIdleMulti);
    }
    requireCurl();
    Multi multi(curl_multi_init());
    if (!multi)
        throw qel::IOException("libcurl could not make a request");
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(MAX_KEPT_CONNECTIONS));
    return multi;
}

void HttpTransport::keepMulti(Multi multi)
{
    const std::lock_guard<std::mutex> lock(fLock);
    if (!fIdleMulti)
        fIdleMulti = std::move(multi);
}

HttpReply HttpTransport::exchange(const HttpRequest& request)
{
    Easy easy = takeConnection();
    Transfer transfer(easy.get(), request, fPorts.range());
    CURLcode result = curl_easy_perform(easy.get());
    if (goesAgainUnbound(easy.get(), result, transfer.bound())) {
        transfer.unbind();
        result = curl_easy_perform(easy.get());
    }
    HttpReply reply = transfer.finish(result);
    servedFromPorts(transfer.bound());
    // Only a transfer that completed leaves its connection for the next one;
    // libcurl itself closes it when the service said it would.
    keepConnection(std::move(easy));
    return reply;
}

std::vector<HttpOutcome> HttpTransport::exchangeAll(const std::vector<HttpRequest>& requests)
{
    Multi multi = takeMulti();
    const std::optional<PrivilegedPorts::Range> ports = fPorts.range();
    std::vector<HttpOutcome> outcomes(requests.size());
    std::vector<std::unique_ptr<MultiMember>> members(requests.size());
    for (std::size_t index = 0; index < requests.size(); ++index) {
        try {
            members[index] = std::make_unique<MultiMember>(multi.get(), requests[index], ports);
        } catch (...) {
            outcomes[index].failure = std::current_exception();
        }
    }

    bool driven = runTogether(multi.get(), members);
    bool again = false;
    for (const auto& member : members) {
        if (driven && member && member->result() &&
            goesAgainUnbound(member->easy(), *member->result(), member->bound())) {
            try {
                member->againUnbound();
                again = true;
            } catch (const qel::IOException&) {
                // Not taken again: its outcome tells that libcurl could not
                // carry it.
            }
        }
    }
    if (again)
        driven = runTogether(multi.get(), members);

    for (std::size_t index = 0; index < requests.size(); ++index) {
        if (!members[index])
            continue;
        try {
            outcomes[index].reply = members[index]->reply();
            servedFromPorts(members[index]->bound());
        } catch (...) {
            outcomes[index].failure = std::current_exception();
        }
    }
    members.clear();
    // A multi handle that failed is not trusted with the next requests.
    if (driven)
        keepMulti(std::move(multi));
    return outcomes;
}

bool HttpTransport::runTogether(CURLM* multi, const std::vector<std::unique_ptr<MultiMember>>& members)
{
    // Each wait ends when an answer came or a transfer's time-out is due.
    int running = 0;
    CURLMcode driven = curl_multi_perform(multi, &running);
    while (driven == CURLM_OK && running > 0) {
        driven = curl_multi_poll(multi, nullptr, 0, static_cast<int>(TOTAL_TIMEOUT_MS), nullptr);
        if (driven == CURLM_OK)
            driven = curl_multi_perform(multi, &running);
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        for (const auto& member : members) {
            if (member && member->easy() == message->easy_handle)
                member->end(message->data.result);
        }
    }
    return driven == CURLM_OK;
}

// libcurl fails with CURLE_INTERFACE_FAILED only before it connects, so the
// request was not sent and goes again safely.
bool HttpTransport::goesAgainUnbound(CURL* easy, CURLcode result, bool bound)
{
    if (!bound || result != CURLE_INTERFACE_FAILED)
        return false;
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    const std::string ports = fPorts.text();
    if (osError == EACCES || osError == EPERM) {
        if (fPorts.refused() && fLog)
            fLog->warning("HttpTransport: the kernel refuses this process the ports " + ports + " (" +
                          std::strerror(static_cast<int>(osError)) +
                          "); its connections to the service come from ordinary ports");
        return true;
    }
    const std::lock_guard<std::mutex> lock(fLock);
    if (fShortage.missed(PortShortage::Clock::now()) && fLog)
        fLog->warning("HttpTransport: none of the ports " + ports +
                      " is free; connections to the service come from ordinary ports whenever none is, "
                      "counted with this user's other programs; the end is told once none was missing for " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(fShortage.quiet()).count()) +
                      " s");
    return true;
}

void HttpTransport::servedFromPorts(bool bound)
{
    if (!bound)
        return;
    const std::lock_guard<std::mutex> lock(fLock);
    const std::optional<PortShortage::Ended> ended = fShortage.served(PortShortage::Clock::now());
    if (!ended || !fLog)
        return;
    const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(ended->lasted).count();
    fLog->warning("HttpTransport: connections to the service come from the ports " + fPorts.text() +
                  " again, after " + std::to_string(ended->missed) + " requests from ordinary ports over " +
                  std::to_string(lasted) + " s");
}

}  // namespace tarvello::clientlib
