#include "qel/net/httpserver.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/net/httpconnection.h"
#include "qel/net/net.h"
#include "qel/net/pollthread.h"

namespace qel {

namespace {

constexpr std::size_t MAX_BODY = 1024 * 1024;
constexpr unsigned int MAX_PORT = 65535;

// The serving options as the library names them, in the record's order; null
// for the ones it cannot apply. Extra headers travel with the "Server" line.
const char* const CIVETWEB_OPTION_NAMES[HttpServeOptions::COUNT] = {
    "document_root",  "index_files",        nullptr,       "authentication_domain",
    "global_auth_file", "enable_directory_listing", "ssi_pattern", "access_control_list",
    nullptr,          nullptr,              nullptr,       "hide_files_patterns",
    "cgi_pattern",    "cgi_interpreter",    "extra_mime_types", nullptr,
};
constexpr int EXTRA_HEADERS = 15;

// Library defaults replaced unless the options set them: no scripts of any
// kind, no cross-origin pre-flight answers, raw URIs for the routes, and
// several workers with a time-out so that a silent client blocks nobody.
const char* const FORCED_OPTIONS[][2] = {
    {"cgi_pattern", ""},
    {"ssi_pattern", ""},
    {"access_control_allow_origin", ""},
    {"index_files", "index.html,index.htm"},
    {"enable_auth_domain_check", "no"},
    {"decode_url", "no"},
    {"request_timeout_ms", "10000"},
    {"num_threads", "8"},
    {"tcp_nodelay", "1"},
};

// The library's threads look at their stop flag only between waits of up to
// two seconds. A connection wakes the accept loop, and shutting down the
// connections of idle clients ends the waits of their workers.
void interruptLibraryWaits(unsigned int port)
{
    int poke = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (poke >= 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(poke, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        close(poke);
    }
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return;
    while (dirent* entry = readdir(descriptors)) {
        int fd = std::atoi(entry->d_name);
        struct stat status;
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof(local), peerLength = sizeof(peer);
        int type = 0;
        socklen_t typeLength = sizeof(type);
        if (fd > 2 && fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == port && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
            shutdown(fd, SHUT_RDWR);
    }
    closedir(descriptors);
}

bool expectsContinue(mg_connection* connection)
{
    const char* expect = mg_get_header(connection, "Expect");
    return expect && strcasecmp(expect, "100-continue") == 0;
}

void answerError(mg_connection* connection, int status)
{
    HttpConnection writer(connection);
    try {
        HttpServerResponse(&writer, HttpServerRequest(), HttpServerConfig()).sendError(status, nullptr);
    } catch (const Exception&) {
        // The client is gone; the library closes the connection.
    }
}

// Reads the request line, headers and body; false when the request was
// answered here (body too large) or cannot be read.
bool readRequest(mg_connection* connection, HttpMessage& message)
{
    const mg_request_info* info = mg_get_request_info(connection);
    message.method = info->request_method;
    message.uri = info->local_uri_raw ? info->local_uri_raw : info->request_uri;
    message.query = info->query_string ? info->query_string : "";
    message.proto = std::string("HTTP/") + info->http_version;
    message.remoteIp = info->remote_addr;
    for (int i = 0; i < info->num_headers && i < HttpMessage::MAX_HEADERS; ++i)
        message.headers.emplace_back(info->http_headers[i].name, info->http_headers[i].value);

    if (info->content_length > static_cast<long long>(MAX_BODY)) {
        answerError(connection, 413);
        return false;
    }
    if (expectsContinue(connection)) {
        static const char CONTINUE[] = "HTTP/1.1 100 Continue\r\n\r\n";
        mg_write(connection, CONTINUE, sizeof(CONTINUE) - 1);
    }
    char buffer[16384];
    int length;
    while ((length = mg_read(connection, buffer, sizeof(buffer))) > 0) {
        message.body.append(buffer, length);
        if (message.body.size() > MAX_BODY) {
            answerError(connection, 413);
            return false;
        }
    }
    return length == 0;
}

}  // namespace

// The library context of a running server and the hand-over between the
// owner's stop() and the poll thread.
class HttpServer::Manager {
public:
    explicit Manager(HttpServer& server) : fServer(server) {}

    void open(const std::vector<std::string>& options);
    // The port the listener took.
    unsigned int boundPort() const;
    bool isOpen()
    {
        std::lock_guard<std::mutex> guard(fStateLock);
        return fContext != nullptr;
    }
    // On the poll thread: waits for the stop request, then stops the library.
    void serveUntilStopped();
    // Lets start() return once the poll thread serves, so isRunning() holds.
    void waitServing();
    // On the owner's thread: asks the poll thread to stop the library and
    // cuts the library's waits short until it has.
    void stop(unsigned int port);
    // Stops the library at once, for a start that failed after opening.
    void close();

    std::mutex& dispatchLock() { return fDispatch; }
    HttpServer& server() { return fServer; }

private:
    static int beginRequest(mg_connection* connection);
    static int initConnection(const mg_connection* connection, void** data);
    static void connectionClose(const mg_connection* connection);

    HttpServer& fServer;
    mg_context* fContext = nullptr;
    std::mutex fDispatch;
    std::mutex fStateLock;
    std::condition_variable fStateChanged;
    bool fStopWanted = false;
    bool fStopping = false;
    bool fServing = false;
};

void HttpServer::Manager::open(const std::vector<std::string>& options)
{
    std::vector<const char*> pointers;
    for (const std::string& option : options)
        pointers.push_back(option.c_str());
    pointers.push_back(nullptr);

    mg_callbacks callbacks{};
    callbacks.begin_request = beginRequest;
    callbacks.init_connection = initConnection;
    callbacks.connection_close = connectionClose;
    mg_init_data init{&callbacks, this, pointers.data()};
    char text[256] = "";
    mg_error_data error{nullptr, text, sizeof(text)};

    fStopWanted = fStopping = fServing = false;
    fContext = mg_start2(&init, &error);
    if (!fContext) {
        std::string reason = std::string(text) == "Failed to setup server ports" ? "failed to open listener" : text;
        throw IOException("Failed to create listener: " + reason, -320);
    }
}

unsigned int HttpServer::Manager::boundPort() const
{
    mg_server_port ports[1];
    return mg_get_server_ports(fContext, 1, ports) == 1 ? ports[0].port : 0;
}

void HttpServer::Manager::serveUntilStopped()
{
    {
        std::unique_lock<std::mutex> guard(fStateLock);
        fServing = true;
        fStateChanged.notify_all();
        // The stop request may also come through Thread::stopRequest().
        while (!fStopWanted && !fServer.isStopping())
            fStateChanged.wait_for(guard, std::chrono::seconds(1));
        fStopping = true;
    }
    fStateChanged.notify_all();
    close();
}

void HttpServer::Manager::close()
{
    mg_stop(fContext);
    std::lock_guard<std::mutex> guard(fStateLock);
    fContext = nullptr;
    fStateChanged.notify_all();
}

void HttpServer::Manager::waitServing()
{
    std::unique_lock<std::mutex> guard(fStateLock);
    fStateChanged.wait(guard, [this] { return fServing; });
}

void HttpServer::Manager::stop(unsigned int port)
{
    std::unique_lock<std::mutex> guard(fStateLock);
    fStopWanted = true;
    fStateChanged.notify_all();
    while (fContext) {
        if (!fStateChanged.wait_for(guard, std::chrono::milliseconds(20), [this] { return !fContext; }) && fStopping)
            interruptLibraryWaits(port);
    }
}

int HttpServer::Manager::beginRequest(mg_connection* connection)
{
    HttpMessage message;
    if (!readRequest(connection, message))
        return 413;
    HttpConnection writer(connection);
    mg_set_user_connection_data(connection, &writer);
    evHandler(connection, HTTP_EVENT_REQUEST, &message);
    mg_set_user_connection_data(connection, nullptr);

    if (writer.staticFilesRequested() && !writer.hasWritten())
        return 0;
    try {
        writer.flush();
    } catch (const Exception&) {
        // The client is gone; the library closes the connection.
    }
    return writer.status() > 0 ? writer.status() : 1;
}

int HttpServer::Manager::initConnection(const mg_connection* connection, void** data)
{
    *data = nullptr;
    evHandler(const_cast<mg_connection*>(connection), HTTP_EVENT_ACCEPT, nullptr);
    return 0;
}

void HttpServer::Manager::connectionClose(const mg_connection* connection)
{
    evHandler(const_cast<mg_connection*>(connection), HTTP_EVENT_CLOSE, nullptr);
}

HttpServerHandler::~HttpServerHandler() = default;

HttpServer::HttpServer() : fManager(std::make_unique<Manager>(*this))
{
    mg_init_library(0);
    setServerName("QelHttpServer/1.0");
    try {
        fHost = Net::getHostName();
    } catch (const Exception&) {
        fHost = "localhost";
    }
    try {
        fIp = Net::getIp(static_cast<const char*>(nullptr));
    } catch (const Exception&) {
        fIp = "127.0.0.1";
    }
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start()
{
    if (fManager->isOpen())
        return;
    if (fPort > MAX_PORT)
        throw IOException("Failed to create listener: cannot parse address", -320);

    std::vector<std::string> options = {"listening_ports", std::to_string(fPort)};
    std::string additionalHeader = "Server: " + serverName();
    const HttpServeOptions& configured = fConfiguration.options();
    for (int i = 0; i < HttpServeOptions::COUNT; ++i) {
        if (configured.value[i] && CIVETWEB_OPTION_NAMES[i])
            options.insert(options.end(), {CIVETWEB_OPTION_NAMES[i], configured.value[i]});
    }
    if (configured.value[EXTRA_HEADERS])
        additionalHeader += std::string("\r\n") + configured.value[EXTRA_HEADERS];
    options.insert(options.end(), {"additional_header", additionalHeader});
    for (const auto& forced : FORCED_OPTIONS) {
        bool configuredHere = false;
        for (std::size_t i = 0; i < options.size(); i += 2)
            configuredHere = configuredHere || options[i] == forced[0];
        if (!configuredHere)
            options.insert(options.end(), {forced[0], forced[1]});
    }

    fManager->open(options);
    fPort = fManager->boundPort();
    startPollThread(*this, *fManager);
}

void HttpServer::run(Thread&) { fManager->serveUntilStopped(); }

void HttpServer::stop()
{
    if (fManager->isOpen())
        fManager->stop(fPort);
    Thread::stop();
}

bool HttpServer::isRunning() const { return Thread::isRunning(); }

void HttpServer::handler(HttpServerRequest&, HttpServerEvent event, HttpServerResponse& response)
{
    if (event == HTTP_EVENT_REQUEST)
        response.serveDirectory();
}

void HttpServer::start(unsigned int port)
{
    stop();
    fPort = port;
    fCertificate.clear();
    fKey.clear();
    start();
}

void HttpServer::startSsl(unsigned int port, const std::string& certificate, const std::string& key)
{
    stop();
    fPort = port;
    fCertificate = certificate;
    fKey = key;
    start();
}

void HttpServer::configure(const HttpServerConfig& config)
{
    if (!(config == fConfiguration))
        fConfiguration = config;
}

const HttpServerConfig& HttpServer::getConfig() const { return fConfiguration; }
bool HttpServer::isSsl() const { return !fCertificate.empty() && !fKey.empty(); }
std::string HttpServer::host() const { return fHost; }
std::string HttpServer::ip() const { return fIp; }
unsigned int HttpServer::port() const { return fPort; }

void HttpServer::setServerName(const char* name) { setHttpVersionHeader(name); }
void HttpServer::setServerName(const std::string& name) { setHttpVersionHeader(name.c_str()); }
std::string HttpServer::serverName() { return httpVersionHeader(); }

void HttpServer::evHandler(void* connection, int event, void* data)
{
    auto* native = static_cast<mg_connection*>(connection);
    auto* manager = static_cast<Manager*>(mg_get_user_data(mg_get_context(native)));
    if (!manager)
        return;
    HttpServer& server = manager->server();
    // Only a request's own connection can be written; accept and close
    // events get a response without one.
    auto* writer = static_cast<HttpConnection*>(mg_get_user_connection_data(native));
    HttpServerRequest request(static_cast<const HttpMessage*>(data));
    HttpServerResponse response(writer, request, server.fConfiguration);
    std::lock_guard<std::mutex> dispatch(manager->dispatchLock());
    try {
        server.handler(request, HttpServerResponse::mgEventToHttpEvent(event), response);
    } catch (...) {
        // Before anything was written the static files still can answer;
        // after, the connection ends with what was written.
        if (writer && !writer->hasWritten())
            writer->requestStaticFiles();
    }
}

}  // namespace qel
