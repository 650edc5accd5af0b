/*
 * Exercises a route-table server through a TestRestServer subclass whose member functions serve as
 * route handlers. The answer handler echoes the request URI followed by each bound placeholder, so
 * a reply body shows which pattern matched and what it bound. The lookup tests call matchUri,
 * getHandler and routeMethods directly on a server that is never started. The HTTP tests configure
 * a document root, register routes, start on port 0 and send requests to server.port() through the
 * testhttp helpers.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "http_client.h"
#include "qel/exception.h"
#include "qel/net/restserver.h"

namespace {

using Params = std::map<std::string, std::string>;
using qel::HttpServerRequest;
using qel::HttpServerResponse;

// Routes answer with their own name and the placeholders they bound.
class TestRestServer : public qel::RestServer {
public:
    // Stopped here, before any base destructor runs, so no event reaches a
    // server being taken apart.
    ~TestRestServer() override { stop(); }

    // Registers answer for one method and pattern. The cast turns a pointer to a TestRestServer
    // member into the handler type that setHandler takes.
    void route(qel::HttpServerMethod method, const char* uri)
    {
        setHandler(method, uri, static_cast<qel::RestServerRouteHandler>(&TestRestServer::answer));
    }

    // The URI is the path as sent, without its query and still percent-encoded. The parameters
    // come from a std::map and so appear in key order, e.g. "/api/config/3/17 family=3 model=17".
    void answer(HttpServerRequest& request, Params& params, HttpServerResponse& response)
    {
        std::string text = request.uri();
        for (const auto& param : params)
            text += " " + param.first + "=" + param.second;
        response.initChunked(200, "text/plain", nullptr);
        response.sendChunked(text);
        response.endChunked();
    }

    // Throws before anything is written; the HTTP test expects the client to see 404 for this
    // route.
    void failBeforeWriting(HttpServerRequest&, Params&, HttpServerResponse&) { throw std::runtime_error("failed"); }

    // The status line goes out before the throw, so the server can no longer answer with an error
    // and must cut the connection instead.
    void failAfterWriting(HttpServerRequest&, Params&, HttpServerResponse& response)
    {
        response.sendStatus(200);
        throw std::runtime_error("failed");
    }

};

// The cases show the matching rules. Segments are compared case-sensitively, and literal segments
// are decoded as well. '+' stays literal, while a broken escape or %00 fails the match. A repeated
// placeholder keeps its last value, and an empty pattern takes any URI.
TEST(RestServerMatchTest, PatternsAndPlaceholders)
{
    TestRestServer server;
    struct Case {
        const char* pattern;
        const char* uri;
        bool matches;
        Params params;
    } cases[] = {
        {"/api/devices/{id}", "/api/devices/ups1", true, {{"id", "ups1"}}},
        {"/api/devices/{id}", "/api/devices/", true, {{"id", ""}}},
        {"/api/devices", "/api/devices/", false, {}},
        // Segments are split first and percent-decoded then.
        {"/api/devices/{id}", "/api/devices/a%20b", true, {{"id", "a b"}}},
        {"/api/devices/{id}", "/api/devices/a%2Fb%2f%25", true, {{"id", "a/b/%"}}},
        {"/api/devices/{id}", "/api/dev%69ces/x", true, {{"id", "x"}}},
        {"/api/devices/{id}", "/api/devices/a+b", true, {{"id", "a+b"}}},
        {"/api/devices/{id}", "/api/devices/a%2", false, {}},
        {"/api/devices/{id}", "/api/devices/%zz", false, {}},
        {"/api/devices/{id}", "/api/devices/a%00b", false, {}},
        {"/api/{id}/log", "/api/7/%", false, {{"id", "7"}}},
        {"/api/config/{family}/{model}", "/api/config/3/17", true, {{"family", "3"}, {"model", "17"}}},
        {"/api/{x}/{x}", "/api/a/b", true, {{"x", "b"}}},
        {"/api/Devices", "/api/devices", false, {}},
        {"", "/anything/at/all", true, {}},
        {"/api/{id}/log", "/api/7/hour", false, {{"id", "7"}}},
        {"/", "/", true, {}},
        {"{id}", "", false, {}},
        {"/api/devices/{id}", "/api/devices/\xc3\xa9", true, {{"id", "\xc3\xa9"}}},
    };
    for (const Case& c : cases) {
        // The stale entry shows that matchUri clears the map first. On a failed match,
        // placeholders bound before the failing segment stay, e.g. id=7 for "/api/7/hour" against
        // "/api/{id}/log".
        Params params{{"stale", "x"}};
        EXPECT_EQ(server.matchUri(c.pattern, c.uri, params), c.matches) << c.pattern << " " << c.uri;
        EXPECT_EQ(params, c.params) << c.pattern << " " << c.uri;
    }
}

TEST(RestServerRouteTest, FirstMatchInRegistrationOrder)
{
    TestRestServer server;
    auto first = static_cast<qel::RestServerRouteHandler>(&TestRestServer::answer);
    auto second = static_cast<qel::RestServerRouteHandler>(&TestRestServer::failBeforeWriting);
    auto third = static_cast<qel::RestServerRouteHandler>(&TestRestServer::failAfterWriting);
    Params params;

    server.setHandler(qel::HTTP_METHOD_GET, "/a/{id}", first);
    server.setHandler(qel::HTTP_METHOD_NONE, "/a/{id}", second);
    // The GET route was registered first, so it wins for GET; PUT and a method-less lookup fall
    // through to the any-method route.
    EXPECT_EQ(server.getHandler(qel::HTTP_METHOD_GET, "/a/1", params), first);
    EXPECT_EQ(server.getHandler(qel::HTTP_METHOD_PUT, "/a/1", params), second);
    EXPECT_EQ(server.getHandler(qel::HTTP_METHOD_NONE, "/a/1", params), second);

    // Registered again for GET: the any-method route of the pattern would be
    // taken out first, but the GET route comes first and is the one removed.
    server.setHandler(qel::HTTP_METHOD_GET, "/a/{id}", third);
    EXPECT_EQ(server.getHandler(qel::HTTP_METHOD_GET, "/a/1", params), second);
    // Registering PUT takes out the first route of this pattern covering PUT, which is the
    // any-method route second, leaving the table as third for GET, then first for PUT.
    server.setHandler(qel::HTTP_METHOD_PUT, std::string("/a/{id}"), first);
    EXPECT_EQ(server.getHandler(qel::HTTP_METHOD_GET, "/a/1", params), third);
    EXPECT_EQ(server.getHandler(qel::HTTP_METHOD_PUT, "/a/1", params), first);

    server.clearHandlers();
    // A null pattern matches every URI like the empty one, so it catches /b ahead of the exact
    // route registered after it.
    server.setHandler(qel::HTTP_METHOD_GET, static_cast<const char*>(nullptr), first);
    server.setHandler(qel::HTTP_METHOD_GET, "/b", second);
    EXPECT_EQ(server.getHandler(qel::HTTP_METHOD_GET, "/b", params), first);
}

TEST(RestServerRouteTest, NoRouteIsNotFound)
{
    TestRestServer server;
    Params params;
    try {
        // Nothing is registered, so the lookup throws code -302 with the method name and the
        // quoted URI in the message.
        server.getHandler(qel::HTTP_METHOD_DELETE, "/api/x", params);
        FAIL();
    } catch (const qel::Exception& e) {
        EXPECT_EQ(e.getCode(), -302);
        EXPECT_EQ(e.getMessage(), "Handler for method: DELETE and URI: \"/api/x\" not found.");
    }
}

// Each test gets a fresh document root holding index.html and a server with the same routes.
// Devices take GET and any method, config takes GET and DELETE, and shutdown takes PUT and POST.
class RestServerHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        std::ofstream(dir.path().toStdString() + "/index.html") << "web ui";
        qel::HttpServerConfig config;
        config.setDocumentRoot(dir.path().toStdString());
        server.configure(config);
        server.route(qel::HTTP_METHOD_GET, "/api/devices/{id}");
        server.route(qel::HTTP_METHOD_NONE, "/api/devices/{id}");
        server.route(qel::HTTP_METHOD_GET, "/api/config/{family}/{model}");
        server.route(qel::HTTP_METHOD_DELETE, "/api/config/{family}/{model}");
        server.route(qel::HTTP_METHOD_PUT, "/api/shutdown/{id}");
        server.route(qel::HTTP_METHOD_POST, "/api/shutdown/{id}");
        server.setHandler(qel::HTTP_METHOD_GET, "/api/fail/before",
                          static_cast<qel::RestServerRouteHandler>(&TestRestServer::failBeforeWriting));
        server.setHandler(qel::HTTP_METHOD_GET, "/api/fail/after",
                          static_cast<qel::RestServerRouteHandler>(&TestRestServer::failAfterWriting));
        // Port 0 lets the system pick a free port; url() reads it back through server.port().
        server.start(0u);
    }

    std::string url(const std::string& path) { return testhttp::url(server.port(), path); }

    // Declared before the server, so the server is destroyed and stopped first and the document
    // root is still there while it runs.
    QTemporaryDir dir;
    TestRestServer server;
};

TEST_F(RestServerHttpTest, RequestsReachTheirRoutes)
{
    struct Case {
        const char* method;
        const char* path;
        long status;
        const char* body;
    } cases[] = {
        {"GET", "/api/devices/ups1?x=1", 200, "/api/devices/ups1 id=ups1"},
        // The path as sent, its parameters decoded.
        {"DELETE", "/api/devices/a%20b", 200, "/api/devices/a%20b id=a b"},
        {"GET", "/api/devices/a%2Fb", 200, "/api/devices/a%2Fb id=a/b"},
        {"GET", "/api/config/3/17", 200, "/api/config/3/17 family=3 model=17"},
        {"GET", "/api/Config/3/17", 404, nullptr},
        {"GET", "/api/devices", 404, nullptr},
        {"GET", "/", 200, "web ui"},
        {"GET", "/api/fail/before", 404, nullptr},
    };
    for (const Case& c : cases) {
        // The case for /api/fail/before expects 404: a handler that throws before writing leaves
        // the request unanswered, and it is reported as not found.
        testhttp::Reply reply = testhttp::request(c.method, url(c.path));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        if (c.body) {
            EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
        }
        // Every reply, including the 404s and the static file, carries exactly one Server header.
        EXPECT_EQ(reply.header("Server"), "QelRestServer/1.0") << c.path;
        EXPECT_EQ(reply.headerCount("Server"), 1) << c.path;
    }
}

// A path that routes take answers a method none of them takes with 405 and
// the methods they take; HEAD goes to the GET routes, and a path no route
// takes is the static files' (which take GET and HEAD only).
TEST_F(RestServerHttpTest, AWrongMethodIsToldThePathsMethods)
{
    struct Case {
        const char* method;
        const char* path;
        long status;
        const char* allow;  // null: no Allow header
        const char* body;
    } cases[] = {
        {"PUT", "/api/config/3/17", 405, "GET, HEAD, DELETE", "Method Not Allowed"},
        {"GET", "/api/shutdown/x", 405, "POST, PUT", "Method Not Allowed"},
        {"HEAD", "/api/shutdown/x", 405, "POST, PUT", ""},
        {"PATCH", "/api/shutdown/x", 405, "POST, PUT", "Method Not Allowed"},
        {"HEAD", "/api/config/3/17", 200, nullptr, ""},
        {"PUT", "/api/shutdown/x", 200, nullptr, "/api/shutdown/x id=x"},
        // An any-method route leaves no method out.
        {"PATCH", "/api/devices/ups1", 200, nullptr, "/api/devices/ups1 id=ups1"},
        {"PUT", "/api/nothing", 405, "GET, HEAD", nullptr},
        {"PUT", "/api/shutdown/x/y", 405, "GET, HEAD", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const testhttp::Reply reply = testhttp::request(c.method, url(c.path));
        // Every case expects a complete reply, so a broken connection stops the case before its
        // status is compared.
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Allow"), c.allow ? c.allow : "");
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
}

// The routes are registered out of method order (DELETE before GET). The expected lists come back
// in a fixed order instead: GET, HEAD, PUT, DELETE, with HEAD added wherever GET is. "/a/%78"
// decodes to "/a/x" and so also meets the literal route. An any-method route such as /c
// contributes nothing, since it refuses no method.
TEST(RestServerRouteTest, TheMethodsOfAPath)
{
    TestRestServer server;
    server.route(qel::HTTP_METHOD_DELETE, "/a/{id}");
    server.route(qel::HTTP_METHOD_GET, "/a/{id}");
    server.route(qel::HTTP_METHOD_PATCH, "/a/{id}/b");
    server.route(qel::HTTP_METHOD_PUT, "/a/x");
    server.route(qel::HTTP_METHOD_NONE, "/c");
    using M = std::vector<qel::HttpServerMethod>;
    const struct {
        const char* uri;
        M methods;
    } cases[] = {
        {"/a/1", {qel::HTTP_METHOD_GET, qel::HTTP_METHOD_HEAD, qel::HTTP_METHOD_DELETE}},
        {"/a/x", {qel::HTTP_METHOD_GET, qel::HTTP_METHOD_HEAD, qel::HTTP_METHOD_PUT, qel::HTTP_METHOD_DELETE}},
        {"/a/%78", {qel::HTTP_METHOD_GET, qel::HTTP_METHOD_HEAD, qel::HTTP_METHOD_PUT, qel::HTTP_METHOD_DELETE}},
        {"/a/1/b", {qel::HTTP_METHOD_PATCH}},
        {"/a/%zz", {}},
        {"/a", {}},
        {"/c", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server.routeMethods(c.uri), c.methods) << c.uri;
    }
    // Joins the method names with ", ", which is the text of the Allow header; an empty list gives
    // an empty string.
    EXPECT_EQ(qel::httpMethodList(server.routeMethods("/a/x")), "GET, HEAD, PUT, DELETE");
    EXPECT_EQ(qel::httpMethodList({}), "");
}

// What the handler wrote goes out, cut short: the connection ends without
// the answer's end, so the client does not take it for a success.
TEST_F(RestServerHttpTest, HandlerFailingAfterWritingEndsTheConnection)
{
    // The head is cut off after the headers, with no chunk and no closing zero-length chunk. It
    // says Connection: close, so the client reads to the end of the connection.
    EXPECT_EQ(testhttp::exchange(server.port(), "GET /api/fail/after HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: QelRestServer/1.0\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The client sees a chunked body that never ends, so it reports the reply as not ok even
    // though the status was 200.
    EXPECT_FALSE(testhttp::get(url("/api/fail/after")).ok);
}

// With no routes at all, every request goes to the static files. A file there is served, and
// anything else gets 404, not 405.
TEST(RestServerEmptyTableTest, EverythingComesFromTheStaticFiles)
{
    QTemporaryDir dir;
    std::ofstream(dir.path().toStdString() + "/a.json") << "{}";
    TestRestServer server;
    qel::HttpServerConfig config;
    config.setDocumentRoot(dir.path().toStdString());
    server.configure(config);
    server.start(0u);
    EXPECT_EQ(testhttp::get(testhttp::url(server.port(), "/a.json")).body, "{}");
    EXPECT_EQ(testhttp::get(testhttp::url(server.port(), "/api/x")).status, 404);
}

}  // namespace
