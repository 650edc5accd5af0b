/*
 * Exercises qel::HttpServer serving static files through the testhttp client. The fixture builds a
 * temporary folder holding an outside secret file and a www document root. Each test edits config
 * and then calls start(), which stops the server, applies the configuration and listens on a port
 * the system picks. The tests cover links and encoded paths that lead out of the root, the content
 * type and extra headers on every answer, directory listing behind its setting, and access options
 * the server refuses to start with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>

#include "http_client.h"
#include "qel/net/httpserver.h"
#include "support/expect_failure.h"

namespace {

// The ofstream is a temporary, so the file is flushed and closed at the end of the statement.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A server whose every request goes to the static files, with a document
// root inside a folder that also holds a file the root must keep away.
class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        outside = dir.path().toStdString();
        root = outside + "/www";
        mkdir(root.c_str(), 0700);
        writeFile(outside + "/secret.txt", "secret");
        writeFile(root + "/hello.txt", "hello");
        // Set on every run, so a test may call config.clear() and set the root again.
        config.setDocumentRoot(root);
    }

    // The configuration is set while the server is stopped.
    void start()
    {
        // Stopping first lets a test start again with a changed config. Port 0 asks the system for
        // a free port, which server.port() reads back.
        server.stop();
        server.configure(config);
        server.start(0u);
    }
    testhttp::Reply get(const std::string& path) { return testhttp::get(testhttp::url(server.port(), path)); }

    QTemporaryDir dir;
    std::string outside;
    std::string root;
    qel::HttpServerConfig config;
    qel::HttpServer server;
};

TEST_F(StaticFilesTest, LinksLeadingOutOfTheRootAreNotFollowed)
{
    mkdir((root + "/docs").c_str(), 0700);
    // Two links lead outside: one to the outside file and one to the outside folder. The third
    // link resolves to hello.txt inside the root and must still be served.
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (root + "/secret.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/up").c_str()), 0);
    ASSERT_EQ(symlink("../hello.txt", (root + "/docs/hello.txt").c_str()), 0);
    // A pipe in place of a file would hold a server that opens it blocking.
    ASSERT_EQ(mkfifo((root + "/pipe.txt").c_str(), 0600), 0);
    start();
    struct Case {
        const char* path;
        long status;
        const char* body;
    } cases[] = {
        {"/secret.txt", 404, nullptr},
        {"/up/secret.txt", 404, nullptr},
        {"/docs/%2e%2e/%2e%2e/secret.txt", 404, nullptr},
        {"/docs/hello.txt", 200, "hello"},
        {"/docs%2f..%2fhello.txt", 200, "hello"},
        {"/pipe.txt", 404, nullptr},
    };
    for (const Case& c : cases) {
        testhttp::Reply reply = get(c.path);
        EXPECT_EQ(reply.status, c.status) << c.path;
        // Whatever the status, no answer may carry the outside file's contents.
        EXPECT_NE(reply.body, "secret") << c.path;
        if (c.body) {
            EXPECT_EQ(reply.body, c.body) << c.path;
        }
    }
}

TEST_F(StaticFilesTest, EveryAnswerNamesItsTypeAndCarriesTheServerText)
{
    // NOTES has no extension and blob.bin has no known one, so both fall back to
    // application/octet-stream.
    for (const char* name : {"page.html", "data.json", "style.css", "app.js", "logo.svg", "icon.png", "blob.bin",
                             "NOTES", "unit.ups"})
        writeFile(root + "/" + name, "x");
    mkdir((root + "/sub").c_str(), 0700);
    // Adds one mapping from an extension to a type, written as ".ext=type".
    config.setCustomMimeTypes(".ups=application/x-ups");
    // Two headers separated by CRLF. The cases below expect both on error answers too.
    config.setExtraHeaders("X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff");
    start();
    struct Case {
        const char* method;
        const char* path;
        long status;
        const char* type;
    } cases[] = {
        {"GET", "/page.html", 200, "text/html"},
        {"GET", "/data.json", 200, "application/json"},
        {"GET", "/style.css", 200, "text/css"},
        {"GET", "/app.js", 200, "text/javascript"},
        {"GET", "/logo.svg", 200, "image/svg+xml"},
        {"GET", "/icon.png", 200, "image/png"},
        {"GET", "/blob.bin", 200, "application/octet-stream"},
        {"GET", "/NOTES", 200, "application/octet-stream"},
        {"GET", "/unit.ups", 200, "application/x-ups"},
        {"HEAD", "/page.html", 200, "text/html"},
        {"GET", "/missing.html", 404, "text/plain"},
        {"GET", "/sub/", 403, "text/plain"},
        {"GET", "/sub", 301, "text/plain"},
        {"DELETE", "/page.html", 405, "text/plain"},
    };
    for (const Case& c : cases) {
        testhttp::Reply reply = testhttp::request(c.method, testhttp::url(server.port(), c.path));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply.header("Content-Type"), c.type) << c.path;
        EXPECT_EQ(reply.header("Server"), "QelHttpServer/1.0") << c.path;
        EXPECT_EQ(reply.header("X-Frame-Options"), "DENY") << c.path;
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << c.path;
    }
    // A directory asked for without its trailing slash is redirected to the slashed form.
    EXPECT_EQ(get("/sub").header("Location"), "/sub/");
    EXPECT_EQ(testhttp::request("DELETE", testhttp::url(server.port(), "/page.html")).header("Allow"), "GET, HEAD");
    // A refused DELETE must leave the file in place.
    EXPECT_EQ(access((root + "/page.html").c_str(), F_OK), 0);
}

TEST_F(StaticFilesTest, DirectoriesAreListedOnlyWhenConfigured)
{
    mkdir((root + "/list").c_str(), 0700);
    mkdir((root + "/list/nested").c_str(), 0700);
    // A space and angle brackets in the name check that the link target is percent-encoded and the
    // shown text is HTML-escaped.
    writeFile(root + "/list/a <b>.txt", "a");
    struct Case {
        const char* setting;
        long status;
    } cases[] = {{"unset", 403}, {"no", 403}, {"yes", 200}};
    for (const Case& c : cases) {
        config.setDocumentRoot(root);
        // "unset" leaves the listing setting at its default, which the table expects to refuse
        // with 403.
        if (std::string(c.setting) != "unset")
            config.setEnableDirectoryListing(std::string(c.setting) == "yes");
        start();
        testhttp::Reply reply = get("/list/");
        EXPECT_EQ(reply.status, c.status) << c.setting;
        const bool listed = reply.body.find("nested/") != std::string::npos;
        EXPECT_EQ(listed, c.status == 200) << c.setting;
        if (c.status == 200) {
            EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
            EXPECT_NE(reply.body.find("<a href=\"a%20%3Cb%3E.txt\">a &lt;b&gt;.txt</a>"), std::string::npos) << reply.body;
        }
        // Clearing drops the document root too, which the next round sets again.
        config.clear();
    }
}

TEST_F(StaticFilesTest, AccessRestrictionsItCannotApplyRefuseToStart)
{
    using Setter = void (qel::HttpServerConfig::*)(const char*);
    const std::pair<Setter, const char*> restrictions[] = {
        {&qel::HttpServerConfig::setAccessControlList, "ip_acl"},
        {&qel::HttpServerConfig::setGlobalAuthFile, "global_auth_file"},
        {&qel::HttpServerConfig::setPerDirectoryAuthFile, "per_directory_auth_file"},
        {&qel::HttpServerConfig::setHiddenFilesPattern, "hidden_file_pattern"},
    };
    for (const auto& restriction : restrictions) {
        // Each round works on a copy, so only one unsupported option is set at a time.
        qel::HttpServerConfig restricted = config;
        (restricted.*restriction.first)("x");
        server.configure(restricted);
        // start throws -320 with a message that names the option, and the server must stay
        // stopped.
        expectFailure([&] { server.start(0u); }, -320,
                      std::string("Failed to create listener: option \"") + restriction.second + "\" is not supported");
        EXPECT_FALSE(server.isRunning());
    }
}

}  // namespace
