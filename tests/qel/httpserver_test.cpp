#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "http_client.h"
#include "qel/exception.h"
#include "qel/net/httpserver.h"
#include "support/test_certificate.h"
#include "support/wait_until.h"

namespace {

using qel::HttpServerEvent;
using qel::HttpServerRequest;
using qel::HttpServerResponse;

// The places one user of this computer may hold.
constexpr int PER_USER = 64;

// A server whose request handler the test chooses; it records the events.
class TestServer : public qel::HttpServer {
public:
    using Handler = std::function<void(HttpServerRequest&, HttpServerResponse&)>;

    ~TestServer() override { stop(); }

    void handler(HttpServerRequest& request, HttpServerEvent event, HttpServerResponse& response) override
    {
        {
            std::lock_guard<std::mutex> guard(fEventsLock);
            fEvents.push_back(event);
        }
        if (event == qel::HTTP_EVENT_REQUEST && fRequestHandler) {
            fRequestHandler(request, response);
            return;
        }
        HttpServer::handler(request, event, response);
    }

    void quotaActed(QuotaAction action, const qel::ConnectionPeer& peer, const std::string& address) override
    {
        std::lock_guard<std::mutex> guard(fEventsLock);
        fQuotaTold.push_back({action, peer.group, address});
    }

    void onRequest(Handler handler) { fRequestHandler = std::move(handler); }
    std::vector<int> events()
    {
        std::lock_guard<std::mutex> guard(fEventsLock);
        return fEvents;
    }
    long count(int event)
    {
        std::lock_guard<std::mutex> guard(fEventsLock);
        return std::count(fEvents.begin(), fEvents.end(), event);
    }

    // What the quota told: action, group, address.
    using QuotaTold = std::tuple<QuotaAction, std::string, std::string>;
    std::vector<QuotaTold> quotaTold()
    {
        std::lock_guard<std::mutex> guard(fEventsLock);
        return fQuotaTold;
    }

private:
    Handler fRequestHandler;
    std::mutex fEventsLock;
    std::vector<int> fEvents;
    std::vector<QuotaTold> fQuotaTold;
};

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString() + "/www";
        mkdir(root.c_str(), 0700);
        mkdir((root + "/sub").c_str(), 0700);
        writeFile(root + "/hello.txt", "hello");
        writeFile(root + "/sub/index.html", "index");
        writeFile(dir.path().toStdString() + "/secret.txt", "secret");
        qel::HttpServerConfig config;
        config.setDocumentRoot(root);
        server.configure(config);
    }

    std::string url(const std::string& path) { return testhttp::url(server.port(), path); }
    void startOnFreePort() { server.start(0u); }

    QTemporaryDir dir;
    std::string root;
    TestServer server;
};

TEST_F(HttpServerTest, ServesStaticFilesWithTheServerTextOnce)
{
    startOnFreePort();
    ASSERT_TRUE(server.isRunning());
    ASSERT_NE(server.port(), 0u);
    struct Case {
        const char* path;
        long status;
        const char* body;
    } cases[] = {{"/hello.txt", 200, "hello"}, {"/sub/", 200, "index"}, {"/missing.txt", 404, nullptr}};
    for (const Case& c : cases) {
        testhttp::Reply reply = testhttp::get(url(c.path));
        EXPECT_EQ(reply.status, c.status) << c.path;
        if (c.body) {
            EXPECT_EQ(reply.body, c.body) << c.path;
        }
        EXPECT_EQ(reply.headerCount("Server"), 1) << c.path;
        EXPECT_EQ(reply.header("Server"), "QelHttpServer/1.0") << c.path;
    }
}

TEST_F(HttpServerTest, StartWhileRunningDoesNothingAndStartPortMoves)
{
    startOnFreePort();
    unsigned int first = server.port();
    server.start();
    EXPECT_EQ(server.port(), first);
    EXPECT_EQ(testhttp::get(url("/hello.txt")).status, 200);

    server.start(0u);
    EXPECT_TRUE(server.isRunning());
    EXPECT_NE(server.port(), first);
    EXPECT_EQ(testhttp::get(url("/hello.txt")).status, 200);
    EXPECT_FALSE(testhttp::get(testhttp::url(first, "/hello.txt")).ok);
}

TEST_F(HttpServerTest, ListenerErrorsLeaveTheServerStopped)
{
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    unsigned int port = ntohs(address.sin_port);

    struct Case {
        unsigned int port;
        std::string message;
    } cases[] = {{port, "Failed to create listener: failed to open listener (port " + std::to_string(port) +
                            ": Address already in use)"},
                 {70000, "Failed to create listener: cannot parse address"}};
    for (const Case& c : cases) {
        try {
            server.start(c.port);
            ADD_FAILURE() << "started on " << c.port;
        } catch (const qel::Exception& e) {
            EXPECT_EQ(e.getCode(), -320);
            EXPECT_EQ(e.getMessage(), c.message);
        }
        EXPECT_FALSE(server.isRunning());
    }
    close(taken);
    server.start(port);
    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(testhttp::get(url("/hello.txt")).body, "hello");
}

// A port bound ahead holds it against others until the server serves it; a
// listener dropped unused gives it back.
TEST_F(HttpServerTest, AListenerBoundAheadIsTheOneServed)
{
    qel::HttpListener listener(0);
    const unsigned int port = listener.port();
    EXPECT_THROW(qel::HttpListener{port}, qel::IOException);
    server.start(std::move(listener));
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(testhttp::get(url("/hello.txt")).body, "hello");
    server.stop();

    { qel::HttpListener unused(port); }
    server.start(port);
    EXPECT_TRUE(server.isRunning());
}

// A handler may name the server's own port, as the service's version answer
// does. A client that called a listener bound ahead, before the server
// started, is answered the moment the library runs: the port it reads is
// already the one served.
TEST_F(HttpServerTest, HandlersReadThePortServedFromTheFirstRequest)
{
    server.onRequest([&](HttpServerRequest&, HttpServerResponse& response) {
        response.sendData("port " + std::to_string(server.port()), 200, "text/plain", nullptr);
    });
    qel::HttpListener listener(0);
    const unsigned int bound = listener.port();
    testhttp::RawConnection early(bound);
    ASSERT_TRUE(early.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    server.start(std::move(listener));
    const std::string answer = early.receiveToClose();
    EXPECT_NE(answer.find("\r\n\r\nport " + std::to_string(bound)), std::string::npos) << answer;

    server.start(0u);
    EXPECT_EQ(testhttp::get(url("/")).body, "port " + std::to_string(server.port()));
}

TEST_F(HttpServerTest, StopsAtOnceWithAnIdleClientAndStartsAgain)
{
    startOnFreePort();
    unsigned int port = server.port();
    testhttp::RawConnection idle(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto started = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_FALSE(server.isRunning());

    server.start();
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(testhttp::get(url("/hello.txt")).body, "hello");
}

TEST_F(HttpServerTest, StartSslSpeaksOnlyTlsWithItsOwnCertificate)
{
    const std::string directory = dir.path().toStdString();
    const sandbox::TestCertificate mine = sandbox::makeTestCertificate(directory, "server");
    const sandbox::TestCertificate other = sandbox::makeTestCertificate(directory, "other");
    server.startSsl(0u, mine.certificate, mine.key);
    ASSERT_TRUE(server.isRunning());
    EXPECT_TRUE(server.isSsl());
    const unsigned int port = server.port();

    testhttp::Reply secure = testhttp::getTrusting(testhttp::tlsUrl(port, "/hello.txt"), mine.certificate);
    EXPECT_TRUE(secure.ok);
    EXPECT_EQ(secure.status, 200);
    EXPECT_EQ(secure.body, "hello");
    EXPECT_EQ(secure.header("Server"), "QelHttpServer/1.0");
    // A client that trusts another authority refuses the server: it is this
    // certificate the server shows.
    EXPECT_FALSE(testhttp::getTrusting(testhttp::tlsUrl(port, "/hello.txt"), other.certificate).ok);
    // Nothing is answered in clear on the TLS port.
    testhttp::Reply clear = testhttp::get(url("/hello.txt"));
    EXPECT_FALSE(clear.ok);
    EXPECT_NE(clear.body, "hello");

    server.start(0u);
    EXPECT_FALSE(server.isSsl());
    EXPECT_EQ(testhttp::get(url("/hello.txt")).body, "hello");
}

TEST_F(HttpServerTest, StartSslWithUnusableFilesFailsAndStaysStopped)
{
    const std::string directory = dir.path().toStdString();
    const sandbox::TestCertificate mine = sandbox::makeTestCertificate(directory, "server");
    const sandbox::TestCertificate other = sandbox::makeTestCertificate(directory, "other");
    const std::string missing = directory + "/missing.pem";
    const std::string empty = directory + "/empty.pem";
    const std::string garbage = directory + "/garbage.pem";
    const std::string huge = directory + "/huge.pem";
    writeFile(empty, "");
    writeFile(garbage, "not a certificate\n");
    writeFile(huge, std::string(1024 * 1024 + 1, 'A'));
    const std::string prefix = "Failed to create listener: ";
    struct Case {
        const char* what;
        std::string certificate;
        std::string key;
        std::string message;
    } cases[] = {
        {"missing certificate", missing, mine.key, prefix + "cannot read the certificate file <" + missing + ">"},
        {"missing key", mine.certificate, missing, prefix + "cannot read the key file <" + missing + ">"},
        {"folder as certificate", directory, mine.key, prefix + "cannot read the certificate file <" + directory + ">"},
        {"empty certificate", empty, mine.key, prefix + "the certificate file <" + empty + "> is empty"},
        {"empty key", mine.certificate, empty, prefix + "the key file <" + empty + "> is empty"},
        {"key over 1 MiB", mine.certificate, huge, prefix + "the key file <" + huge + "> is larger than 1 MiB"},
        {"no certificate in the file", garbage, mine.key, prefix + "the certificate or the key was refused"},
        {"another certificate's key", mine.certificate, other.key, prefix + "the certificate or the key was refused"},
        {"certificate without key", mine.certificate, "", prefix + "TLS needs both a certificate and a key"},
        {"key without certificate", "", mine.key, prefix + "TLS needs both a certificate and a key"},
    };
    for (const Case& c : cases) {
        // Running in clear before: a failed start must not leave it so.
        server.start(0u);
        const unsigned int port = server.port();
        try {
            server.startSsl(port, c.certificate, c.key);
            ADD_FAILURE() << c.what << ": started";
        } catch (const qel::Exception& e) {
            EXPECT_EQ(e.getCode(), -320) << c.what;
            EXPECT_EQ(e.getMessage(), c.message) << c.what;
        }
        EXPECT_FALSE(server.isRunning()) << c.what;
        EXPECT_FALSE(testhttp::get(url("/hello.txt")).ok) << c.what;
    }
    server.start(0u);
    EXPECT_EQ(testhttp::get(url("/hello.txt")).body, "hello");
}

TEST_F(HttpServerTest, StaticFilesAnswerUnderTheOptionsOfTheirOwnRequest)
{
    const std::string otherRoot = dir.path().toStdString() + "/other";
    mkdir(otherRoot.c_str(), 0700);
    writeFile(otherRoot + "/hello.txt", "other");
    // The handler moves the server to another root, then leaves its own
    // request to the static files: that request is still served from the
    // root in force when it arrived; the next one from the new root.
    server.onRequest([&](HttpServerRequest&, HttpServerResponse& response) {
        qel::HttpServerConfig moved;
        moved.setDocumentRoot(otherRoot);
        server.configure(moved);
        response.serveDirectory();
    });
    startOnFreePort();
    EXPECT_EQ(testhttp::get(url("/hello.txt")).body, "hello");
    EXPECT_EQ(testhttp::get(url("/hello.txt")).body, "other");
}

TEST_F(HttpServerTest, SafeDefaultsKeepScriptsAndOutsideFilesAway)
{
    std::string marker = dir.path().toStdString() + "/ran";
    writeFile(root + "/run.cgi", "#!/bin/sh\ntouch " + marker + "\nprintf 'Content-Type: text/plain\\r\\n\\r\\nRAN'\n");
    chmod((root + "/run.cgi").c_str(), 0700);
    writeFile(root + "/page.shtml", "<!--#exec \"touch " + marker + "\" -->");
    startOnFreePort();

    for (const char* path : {"/run.cgi", "/page.shtml"}) {
        testhttp::Reply reply = testhttp::get(url(path));
        EXPECT_NE(reply.body, "RAN") << path;
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a script ran";
    EXPECT_EQ(testhttp::get(url("/page.shtml")).body, "<!--#exec \"touch " + marker + "\" -->");

    for (const char* path : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt", "/sub/%2e%2e/%2e%2e/secret.txt",
                             "/%2e%2e%2fsecret.txt", "/..%2f..%2fsecret.txt"}) {
        testhttp::Reply reply = testhttp::get(url(path));
        EXPECT_NE(reply.body, "secret") << path;
        EXPECT_NE(reply.status, 200) << path;
    }

    testhttp::Reply preflight = testhttp::request(
        "OPTIONS", url("/hello.txt"), "", {"Origin: http://example.com", "Access-Control-Request-Method: PUT"});
    EXPECT_EQ(preflight.headerCount("Access-Control-Allow-Origin"), 0);
    EXPECT_EQ(preflight.headerCount("Access-Control-Allow-Methods"), 0);
    EXPECT_NE(testhttp::request("PUT", url("/new.txt"), "x").status, 201);
    EXPECT_NE(access((root + "/new.txt").c_str(), F_OK), 0);
}

TEST_F(HttpServerTest, WithoutDocumentRootNothingIsServed)
{
    server.configure(qel::HttpServerConfig());
    QTemporaryDir cwd;
    writeFile(cwd.path().toStdString() + "/hello.txt", "hello");
    // Nothing comes from the working directory either.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path().toStdString());
    startOnFreePort();
    for (const char* path : {"/", "/hello.txt"})
        EXPECT_EQ(testhttp::get(url(path)).status, 404) << path;
    std::filesystem::current_path(previous);
}

TEST_F(HttpServerTest, RequestViewShowsTheRawRequest)
{
    HttpServerRequest seen;
    std::string uri, query, proto, body, ip, header;
    qel::ConnectionPeer peer;
    size_t headerCount = 0;
    qel::HttpServerMethod method = qel::HTTP_METHOD_NONE;
    server.onRequest([&](HttpServerRequest& request, HttpServerResponse& response) {
        method = request.method();
        uri = request.uri();
        query = request.queryString();
        proto = request.proto();
        body = request.body();
        ip = request.remoteIp();
        peer = request.peer();
        header = request.getHeader("X-Test");
        headerCount = request.headers().size();
        response.sendData("ok", 200, "text/plain", nullptr);
    });
    startOnFreePort();
    std::vector<std::string> headers = {"X-Test: yes"};
    for (int i = 0; i < 50; ++i)
        headers.push_back("X-Filler-" + std::to_string(i) + ": " + std::to_string(i));
    testhttp::Reply reply = testhttp::request("PATCH", url("/api/a%20b/%2e%2e?x=%20y&z"), "payload", headers);
    EXPECT_EQ(reply.body, "ok");
    EXPECT_EQ(method, qel::HTTP_METHOD_PATCH);
    EXPECT_EQ(uri, "/api/a%20b/%2e%2e");
    EXPECT_EQ(query, "x=%20y&z");
    EXPECT_EQ(proto, "HTTP/1.1");
    EXPECT_EQ(body, "payload");
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(peer, qel::ConnectionPeer::ofUser(getuid())) << "this computer, the user of the client's socket";
    EXPECT_EQ(header, "yes");
    EXPECT_EQ(headerCount, 39u);
}

TEST_F(HttpServerTest, BodiesAreCappedAndContinueIsAnsweredAtOnce)
{
    std::atomic<int> calls{0};
    server.onRequest([&](HttpServerRequest& request, HttpServerResponse& response) {
        ++calls;
        response.sendData(std::to_string(request.body().size()), 200, "text/plain", nullptr);
    });
    startOnFreePort();
    std::string limit(1024 * 1024, 'a');
    // The continue answer comes before any body is sent, so the client never
    // waits out its own delay.
    testhttp::RawConnection client(server.port());
    client.send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                std::to_string(limit.size()) + "\r\n\r\n");
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send(limit);
    std::string fits = client.receiveAnswer();
    EXPECT_EQ(fits.substr(fits.size() - 7), std::to_string(limit.size())) << fits;

    // Too long for the cap: refused at once, without a continue answer.
    std::string refused = testhttp::exchangeOne(server.port(), "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                                               "Content-Length: " + std::to_string(limit.size() + 1) + "\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 413 ", 0), 0u) << refused;

    testhttp::Reply large = testhttp::request("POST", url("/"), limit + "b");
    EXPECT_EQ(large.status, 413);
    testhttp::Reply chunked = testhttp::request("POST", url("/"), limit + "b", {"Transfer-Encoding: chunked"});
    EXPECT_EQ(chunked.status, 413);
    EXPECT_EQ(calls, 1);
}

TEST_F(HttpServerTest, AnswersHaveTheirExactForm)
{
    std::function<void(HttpServerResponse&)> answer;
    server.onRequest([&](HttpServerRequest&, HttpServerResponse& response) { answer(response); });
    startOnFreePort();
    const std::string head = "HTTP/1.1 200 OK\r\nServer: QelHttpServer/1.0\r\n";
    std::vector<qel::HttpServerHeader> extra = {{"X-A", "1"}, {"X-B", "2"}};
    struct Case {
        std::function<void(HttpServerResponse&)> answer;
        std::string expected;
    } cases[] = {
        {[&](HttpServerResponse& r) { r.sendData("{}", 200, "application/json", &extra); },
         head + "Content-Type: application/json\r\nX-A: 1\r\nX-B: 2\r\nContent-Length: 2\r\n\r\n{}"},
        {[&](HttpServerResponse& r) { r.sendData(nullptr, 0, 200, "", nullptr); }, head + "Content-Length: 0\r\n\r\n"},
        {[&](HttpServerResponse& r) {
             r.initChunked(200, "application/json", nullptr);
             r.sendChunked("");
             r.sendChunked(std::string(20, 'x'));
             r.endChunked();
         },
         head + "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n14\r\n" + std::string(20, 'x') +
             "\r\n0\r\n\r\n"},
        // The library puts the connection's fate right after the status line.
        {[&](HttpServerResponse& r) { r.sendError(404, nullptr); },
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nServer: QelHttpServer/1.0\r\nContent-Type: text/plain\r\n"
         "Content-Length: 9\r\n\r\nNot Found"},
        // Left unfinished: the head goes out and the connection ends. The
        // library takes no empty value, so the empty header carries a blank.
        {[&](HttpServerResponse& r) {
             r.sendStatus(204);
             r.sendHeaders(extra);
             r.sendHeader("X-C", nullptr);
         },
         "HTTP/1.1 204 No Content\r\nConnection: close\r\nServer: QelHttpServer/1.0\r\nX-A: 1\r\nX-B: 2\r\nX-C:  \r\n\r\n"},
    };
    for (const Case& c : cases) {
        answer = c.answer;
        EXPECT_EQ(testhttp::exchangeOne(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"), c.expected);
    }
}

// A body kept by a cache goes out as if it had been copied, alone or beside
// other chunks, and the library lets go of it once the answer has left.
TEST_F(HttpServerTest, SharedBodiesLeaveWholeAndAreReleased)
{
    std::function<void(HttpServerResponse&)> answer;
    server.onRequest([&](HttpServerRequest&, HttpServerResponse& response) { answer(response); });
    startOnFreePort();
    const std::string head = "HTTP/1.1 200 OK\r\nServer: QelHttpServer/1.0\r\nTransfer-Encoding: chunked\r\n"
                             "Content-Type: application/json\r\n\r\n";
    struct Case {
        const char* what;
        const char* before;  // a chunk sent before the shared body
        const char* after;   // and after it
        std::string chunk;   // the one chunk the library frames
    } cases[] = {
        {"alone", "", "", std::string(20, 'x')},
        {"after a chunk", "ab", "", "ab" + std::string(20, 'x')},
        {"before a chunk", "", "yz", std::string(20, 'x') + "yz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cached = std::make_shared<const std::string>(20, 'x');
        answer = [&](HttpServerResponse& r) {
            r.initChunked(200, "application/json", nullptr);
            r.sendChunked(c.before);
            r.sendChunked(cached);
            r.sendChunked(c.after);
            r.endChunked();
        };
        std::ostringstream size;
        size << std::hex << c.chunk.size();
        EXPECT_EQ(testhttp::exchangeOne(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
                  head + size.str() + "\r\n" + c.chunk + "\r\n0\r\n\r\n");
        EXPECT_TRUE(waitUntil([&] { return cached.use_count() == 1; }, std::chrono::seconds(10)))
            << "the library still holds the body";
    }
}

TEST_F(HttpServerTest, FailingHandlersFallBackOrEndTheConnection)
{
    bool writeFirst = false;
    server.onRequest([&](HttpServerRequest&, HttpServerResponse& response) {
        if (writeFirst)
            response.initChunked(200, "text/plain", nullptr);
        throw std::runtime_error("handler failed");
    });
    startOnFreePort();
    EXPECT_EQ(testhttp::get(url("/hello.txt")).body, "hello");

    // The head goes out and the connection ends without the last chunk, so
    // the client sees the answer incomplete.
    writeFirst = true;
    std::string received = testhttp::exchange(server.port(), "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(received, "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: QelHttpServer/1.0\r\n"
                        "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_FALSE(testhttp::get(url("/hello.txt")).ok);
}

TEST_F(HttpServerTest, OneHandlerAtATimeAndSilentClientsBlockNobody)
{
    std::atomic<int> inside{0}, most{0};
    server.onRequest([&](HttpServerRequest&, HttpServerResponse& response) {
        int now = ++inside;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --inside;
        response.sendData("done", 200, "text/plain", nullptr);
    });
    startOnFreePort();
    testhttp::RawConnection silent(server.port());
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] { answered += testhttp::get(url("/")).body == "done"; });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(answered, 4);
    EXPECT_EQ(most, 1);
}

TEST_F(HttpServerTest, RaisesAcceptRequestAndCloseEvents)
{
    startOnFreePort();
    EXPECT_EQ(testhttp::get(url("/hello.txt")).status, 200);
    server.stop();
    std::vector<int> events = server.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], qel::HTTP_EVENT_ACCEPT);
    EXPECT_EQ(events[1], qel::HTTP_EVENT_REQUEST);
    EXPECT_EQ(events[2], qel::HTTP_EVENT_CLOSE);
}

// An idle or slow client costs the server a socket: with 64 silent
// connections and 8 that send their request a byte a second, a request still
// answers at once, and the server stops promptly with all of them open.
TEST_F(HttpServerTest, IdleAndSlowClientsDelayNobodyAndStopIsPrompt)
{
    startOnFreePort();
    std::vector<std::unique_ptr<testhttp::RawConnection>> idle, slow;
    for (int i = 0; i < 64; ++i)
        idle.push_back(std::make_unique<testhttp::RawConnection>(server.port()));
    for (int i = 0; i < 8; ++i)
        slow.push_back(std::make_unique<testhttp::RawConnection>(server.port()));
    std::atomic<bool> dripping{true};
    std::thread dripper([&] {
        const std::string request = "GET /hello.txt HTTP/1.1\r\nHost: x\r\n";
        for (std::size_t at = 0; dripping && at < request.size(); ++at) {
            for (auto& connection : slow)
                connection->send(request.substr(at, 1));
            for (int wait = 0; dripping && wait < 10; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_TRUE(waitUntil([&] { return server.count(qel::HTTP_EVENT_ACCEPT) >= 72; }));

    for (int round = 0; round < 3; ++round) {
        testhttp::Reply reply = testhttp::get(url("/hello.txt"));
        EXPECT_EQ(reply.body, "hello") << round;
        // Far below the stall of a thread per connection (about 10 s), far
        // above the few milliseconds it takes, so a loaded machine passes.
        EXPECT_LT(reply.seconds, 2.0) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }

    auto started = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    dripping = false;
    dripper.join();
    EXPECT_EQ(idle.front()->receiveToClose(), "");
}

TEST_F(HttpServerTest, KeepAliveClientMakesAThousandRequestsOnOneConnection)
{
    // Whole, chunked and static answers, as the service gives them.
    server.onRequest([&](HttpServerRequest& request, HttpServerResponse& response) {
        if (request.uri() == "/whole") {
            response.sendData("whole", 200, "text/plain", nullptr);
        } else if (request.uri() == "/chunked") {
            response.initChunked(200, "application/json", nullptr);
            response.sendChunked("{}");
            response.endChunked();
        } else {
            response.serveDirectory();
        }
    });
    startOnFreePort();
    const std::pair<const char*, const char*> answers[] = {{"/whole", "whole"}, {"/chunked", "{}"}, {"/hello.txt", "hello"}};
    testhttp::Session session;
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto& answer = answers[i % 3];
        testhttp::Reply reply = session.request("GET", url(answer.first));
        failures += !reply.ok || reply.status != 200 || reply.body != answer.second || reply.headerCount("Connection");
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(session.connections(), 1);
    EXPECT_EQ(server.count(qel::HTTP_EVENT_ACCEPT), 1);

    // A client that asks to close is told so, and the next request needs a
    // new connection.
    EXPECT_EQ(session.request("GET", url("/whole"), {"Connection: close"}).header("Connection"), "close");
    EXPECT_EQ(session.request("GET", url("/whole")).body, "whole");
    EXPECT_EQ(session.connections(), 2);
}

// The library would follow a HEAD answer in the chunked coding with a last
// chunk, which the client would read as the start of the next answer.
TEST_F(HttpServerTest, HeadAnswersKeepTheConnectionInStep)
{
    server.onRequest([&](HttpServerRequest&, HttpServerResponse& response) {
        response.initChunked(200, "application/json", nullptr);
        response.sendChunked("{}");
        response.endChunked();
    });
    startOnFreePort();
    testhttp::RawConnection client(server.port());
    client.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.receiveToClose(),
              "HTTP/1.1 200 OK\r\nServer: QelHttpServer/1.0\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n"
              "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: QelHttpServer/1.0\r\nTransfer-Encoding: chunked\r\n"
              "Content-Type: application/json\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
}

// Every local program can use any loopback address: one that holds all the
// places its user may have must not keep the user's other programs out.
TEST_F(HttpServerTest, ANewLocalConnectionTakesThePlaceOfOneThatDoesNoWork)
{
    startOnFreePort();
    const std::string request = "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string closingRequest = "GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::vector<std::unique_ptr<testhttp::RawConnection>> held;
    for (int i = 0; i < PER_USER; ++i)
        held.push_back(std::make_unique<testhttp::RawConnection>(server.port()));
    ASSERT_TRUE(waitUntil([&] { return server.count(qel::HTTP_EVENT_ACCEPT) == PER_USER; }));
    // The newest is kept alive after its answer: idle, the first to go.
    ASSERT_TRUE(held.back()->send(request));
    ASSERT_EQ(held.back()->receiveAnswer().rfind("HTTP/1.1 200", 0), 0u);

    testhttp::RawConnection extra(server.port());
    extra.send(closingRequest);
    EXPECT_EQ(extra.receiveToClose().rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(held.back()->receiveToClose(), "") << "the idle connection keeps its place";
    const std::string ownGroup = "user " + std::to_string(geteuid());
    const std::vector<TestServer::QuotaTold> placeTaken = {
        {TestServer::QuotaAction::PlaceTaken, ownGroup, "127.0.0.1"}};
    EXPECT_EQ(server.quotaTold(), placeTaken) << "the handler hears whose place was taken";

    // With none idle, the one whose request has been arriving longest goes.
    ASSERT_TRUE(waitUntil([&] { return server.count(qel::HTTP_EVENT_CLOSE) == 2; }));
    testhttp::RawConnection filler(server.port());
    ASSERT_TRUE(waitUntil([&] { return server.count(qel::HTTP_EVENT_ACCEPT) == PER_USER + 2; }));
    testhttp::RawConnection another(server.port());
    another.send(closingRequest);
    EXPECT_EQ(another.receiveToClose().rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(held.front()->receiveToClose(), "") << "the oldest silent connection keeps its place";
    EXPECT_EQ(held[1]->receiveToClose(100), "(timeout)") << "a younger one was closed too";
}

// One program holds every place its user has with connections that always
// have an answer going: each sent two requests at once and reads
// none of the answers, which are larger than what the sockets buffer. They
// give their places to newcomers of their user, whatever they asked, the one
// busy longest first (the write): by the order once they have kept the
// server busy for a second, and before that too, since a user at its cap
// is never refused.
TEST_F(HttpServerTest, ConnectionsBusyPastASecondGiveTheirPlacesAWritesFirst)
{
    // Twice what the sockets buffer at the most (tcp_wmem's largest send
    // buffer, 4 MiB, and a receive buffer its reader never grows).
    const auto large = std::make_shared<const std::string>(8 << 20, 'x');
    server.onRequest([&](HttpServerRequest& request, HttpServerResponse& response) {
        response.initChunked(200, "text/plain", nullptr);
        if (request.uri() == "/small")
            response.sendChunked("small");
        else
            response.sendChunked(large);
        response.endChunked();
    });
    startOnFreePort();
    testhttp::RawConnection write(server.port());
    write.send("PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return server.count(qel::HTTP_EVENT_REQUEST) == 1; }));
    std::vector<std::unique_ptr<testhttp::RawConnection>> held;
    for (int i = 1; i < PER_USER; ++i) {
        held.push_back(std::make_unique<testhttp::RawConnection>(server.port()));
        held.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    ASSERT_TRUE(waitUntil([&] { return server.count(qel::HTTP_EVENT_REQUEST) == PER_USER; }));

    int answered = 0;
    const auto newcomerAnswered = [&] {
        const std::string answer =
            testhttp::exchange(server.port(), "GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1000);
        answered += answer.rfind("HTTP/1.1 200", 0) == 0;
        return answered == 3;
    };
    EXPECT_TRUE(waitUntil(newcomerAnswered, std::chrono::seconds(5))) << answered << " newcomers answered";

    // What the sockets held of its answer, then the end of its connection.
    const std::string writeAnswer = write.receiveAnswer(60000);
    EXPECT_LT(writeAnswer.size(), large->size()) << "the write kept its place until its answer had left";
}

// The threads of the process, by id.
std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// How often the thread went to sleep, so how often it woke.
long voluntarySwitches(const std::string& tid)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

TEST_F(HttpServerTest, IdleServerWakesNoThread)
{
    const std::set<std::string> before = threadIds();
    startOnFreePort();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::map<std::string, long> started;
    for (const std::string& tid : threadIds()) {
        if (!before.count(tid))
            started[tid] = voluntarySwitches(tid);
    }
    EXPECT_GE(started.size(), 2u) << "the poll thread and the library's thread";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const auto& thread : started)
        EXPECT_EQ(voluntarySwitches(thread.first), thread.second) << "thread " << thread.first << " woke";
}

TEST(HttpServerNameTest, TheLastNameSetServesEveryServer)
{
    TestServer first;
    first.start(0u);
    // A name set while the server runs reaches its next answers, its own
    // static ones included.
    qel::HttpServer::setServerName("Tarvello-Test/2");
    testhttp::Reply reply = testhttp::get(testhttp::url(first.port(), "/"));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("Server"), "Tarvello-Test/2");
    EXPECT_EQ(reply.headerCount("Server"), 1);
    qel::HttpServer::setServerName(static_cast<const char*>(nullptr));
    EXPECT_EQ(qel::HttpServer::serverName().rfind("libmicrohttpd/", 0), 0u);
    TestServer second;
    EXPECT_EQ(qel::HttpServer::serverName(), "QelHttpServer/1.0");
}

TEST(HttpServerIdentityTest, KnowsItsHostAndAddress)
{
    qel::HttpServer server;
    EXPECT_FALSE(server.host().empty());
    EXPECT_FALSE(server.ip().empty());
    EXPECT_EQ(server.port(), 8080u);
    EXPECT_FALSE(server.isSsl());
    EXPECT_FALSE(server.isRunning());
    server.stop();
}

}  // namespace
