#include <gtest/gtest.h>

#include <functional>

#include "qel/exception.h"
#include "qel/net/httpconfig.h"
#include "qel/net/httpconnection.h"
#include "qel/net/httpmessage.h"
#include "qel/net/httpresponse.h"
#include "support/expect_failure.h"

namespace {

using qel::HttpMessage;
using qel::HttpServerConfig;
using qel::HttpServerHeader;
using qel::HttpServerRequest;
using qel::HttpServerResponse;

TEST(HttpServerConfigTest, DefaultListsEveryOptionOnceInOrder)
{
    HttpServerConfig config;
    std::string expected;
    for (const std::string& name : HttpServerConfig::getConfigNames())
        expected += name + "=" + (name == "enable_directory_listing" ? "yes" : "") + "\n";
    EXPECT_EQ(HttpServerConfig::getConfigNames().size(), 16u);
    EXPECT_EQ(config.toString(), expected);
    EXPECT_EQ(config.toString(), config.toString());
    for (const char* option : config.options().value)
        EXPECT_EQ(option, nullptr);
}

TEST(HttpServerConfigTest, OptionRecordFollowsTheTexts)
{
    HttpServerConfig config;
    config.setDocumentRoot("/srv/www");
    config.setAccessControlList(std::string("-0.0.0.0/0,+127.0.0.1"));
    config.setEnableDirectoryListing(false);
    EXPECT_STREQ(config.options().value[0], "/srv/www");
    EXPECT_STREQ(config.options().value[7], "-0.0.0.0/0,+127.0.0.1");
    EXPECT_STREQ(config.options().value[5], "no");
    EXPECT_EQ(config.getConfig("document_root"), "/srv/www");
    EXPECT_EQ(config.getConfig("enable_directory_listing"), "no");
    EXPECT_EQ(config.getConfig("no_such_option"), "");
    EXPECT_EQ(config.getConfig(static_cast<const char*>(nullptr)), "");

    config.setDocumentRoot(static_cast<const char*>(nullptr));
    EXPECT_EQ(config.documentRoot(), "");
    EXPECT_EQ(config.options().value[0], nullptr);
}

TEST(HttpServerConfigTest, CopiesOwnTheirRecord)
{
    HttpServerConfig config;
    config.setIndexFiles("index.html");
    HttpServerConfig copy(config);
    EXPECT_TRUE(copy == config);
    config.setIndexFiles("other.html");
    EXPECT_FALSE(copy == config);
    EXPECT_STREQ(copy.options().value[1], "index.html");
    copy = config;
    EXPECT_STREQ(copy.options().value[1], "other.html");
    EXPECT_NE(copy.options().value[1], config.options().value[1]);

    copy.clear();
    EXPECT_TRUE(copy == HttpServerConfig());
    EXPECT_EQ(copy.options().value[1], nullptr);
}

TEST(HttpServerConfigTest, AListingLeftToTheDefaultStaysSoInCopies)
{
    HttpServerConfig unset;
    HttpServerConfig copy;
    copy = unset;
    EXPECT_EQ(copy.options().value[qel::HttpServeOptions::ENABLE_DIRECTORY_LISTING], nullptr);
    EXPECT_TRUE(copy.enableDirectoryListing());

    HttpServerConfig set;
    set.setEnableDirectoryListing(true);
    EXPECT_FALSE(set == unset);
    copy = set;
    EXPECT_STREQ(copy.options().value[qel::HttpServeOptions::ENABLE_DIRECTORY_LISTING], "yes");
    EXPECT_TRUE(copy == set);
}

TEST(HttpServerRequestTest, MethodTextsIgnoreCase)
{
    struct Case {
        const char* text;
        qel::HttpServerMethod method;
    } cases[] = {{"GET", qel::HTTP_METHOD_GET}, {"get", qel::HTTP_METHOD_GET},   {"PoSt", qel::HTTP_METHOD_POST},
                 {"patch", qel::HTTP_METHOD_PATCH}, {"FETCH", qel::HTTP_METHOD_NONE}, {"", qel::HTTP_METHOD_NONE},
                 {nullptr, qel::HTTP_METHOD_NONE}};
    for (const Case& c : cases)
        EXPECT_EQ(HttpServerRequest::httpMethodFromStr(c.text), c.method) << (c.text ? c.text : "null");
    EXPECT_EQ(HttpServerRequest::httpMethodToStr(qel::HTTP_METHOD_DELETE), "DELETE");
    EXPECT_EQ(HttpServerRequest::httpMethodToStr(static_cast<qel::HttpServerMethod>(10)), "");
    EXPECT_EQ(HttpServerRequest::httpMethodToStr(qel::HTTP_METHOD_NONE), "");
}

class HttpServerRequestView : public ::testing::Test {
protected:
    HttpServerRequestView()
    {
        message.method = "post";
        message.uri = "/api/a%20b";
        message.query = "Name=J%C3%BCrgen+X&empty=&bad=%zz&n=1";
        message.proto = "HTTP/1.1";
        message.headers = {{"Host", "localhost"}, {"X-Empty", ""}, {"Content-Type", "application/x-www-form-urlencoded"}};
        message.body = "user=a%26b&pass=x";
        message.remoteIp = "127.0.0.1";
    }
    HttpMessage message;
};

TEST_F(HttpServerRequestView, ReadsTheMessage)
{
    HttpServerRequest request(&message);
    EXPECT_EQ(request.method(), qel::HTTP_METHOD_POST);
    EXPECT_EQ(request.uri(), "/api/a%20b");
    EXPECT_EQ(request.queryString(), message.query);
    EXPECT_EQ(request.proto(), "HTTP/1.1");
    EXPECT_EQ(request.body(), message.body);
    EXPECT_EQ(request.remoteIp(), "127.0.0.1");
    EXPECT_EQ(request.respCode(), 0);
    EXPECT_EQ(request.message(), "post /api/a%20b?" + message.query +
                                     " HTTP/1.1\r\nHost: localhost\r\nX-Empty: \r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n\r\n" + message.body);
    EXPECT_EQ(request.toString(), request.message());
    ASSERT_EQ(request.headers().size(), 2u);
    EXPECT_EQ(request.headers()[1].name(), "Content-Type");
}

// The rules on Host and Origin must see every line of a name, an empty one
// too: a check that sees only the first, or none, would let a second through.
TEST_F(HttpServerRequestView, HeaderValuesGivesEveryLineOfAName)
{
    message.headers.emplace_back("x-empty", "second");
    message.headers.emplace_back("HOST", "evil.example");
    HttpServerRequest request(&message);
    EXPECT_EQ(request.headerValues("host"), (std::vector<std::string>{"localhost", "evil.example"}));
    EXPECT_EQ(request.headerValues("X-EMPTY"), (std::vector<std::string>{"", "second"}));
    EXPECT_TRUE(request.headerValues("Origin").empty());
    EXPECT_TRUE(HttpServerRequest().headerValues("Host").empty());
}

TEST_F(HttpServerRequestView, HeaderNamesAreCaseSensitive)
{
    HttpServerRequest request(&message);
    EXPECT_EQ(request.getHeader("Host"), "localhost");
    EXPECT_EQ(request.getHeader("host"), "");
    EXPECT_EQ(request.getHeader(""), "");
    EXPECT_EQ(request.getHeader(static_cast<const char*>(nullptr)), "");
}

TEST_F(HttpServerRequestView, VariablesAreFoundWithoutCaseAndDecoded)
{
    HttpServerRequest request(&message);
    EXPECT_EQ(request.getQueryVar("name"), "J\xC3\xBCrgen X");
    EXPECT_EQ(request.getQueryVar("N"), "1");
    EXPECT_EQ(request.getQueryVar("empty"), "");
    EXPECT_EQ(request.getQueryVar("missing"), "");
    EXPECT_EQ(request.getFormVar("USER"), "a&b");
    EXPECT_EQ(request.getFormVar("name"), "");
}

TEST_F(HttpServerRequestView, WithoutMessageEverythingIsEmpty)
{
    HttpServerRequest request(&message);
    request.clear();
    EXPECT_EQ(request.message(), "");
    EXPECT_EQ(request.method(), qel::HTTP_METHOD_NONE);
    EXPECT_EQ(request.getQueryVar("name"), "");
    EXPECT_TRUE(request.headers().empty());
}

TEST(HttpServerHeaderTest, NullTextsAreEmpty)
{
    HttpServerHeader header(static_cast<const char*>(nullptr), "v");
    EXPECT_EQ(header.toString(), "=v");
    header.setName("A");
    header.setValue(static_cast<const char*>(nullptr));
    EXPECT_EQ(header.toString(), "A=");
}

TEST(HttpServerResponseTest, WritingWithoutConnectionThrowsNullPointer)
{
    HttpServerResponse response;
    auto expectNoConnection = [](const std::function<void()>& write, const char* message) {
        try {
            write();
            ADD_FAILURE() << "no exception for " << message;
        } catch (const qel::Exception& e) {
            EXPECT_EQ(e.getCode(), -200);
            EXPECT_EQ(e.getMessage(), message);
        }
    };
    expectNoConnection([&] { response.sendStatus(200); }, "Connection is NULL.");
    expectNoConnection([&] { response.sendData("x", 200, "text/plain", nullptr); }, "Connection is NULL.");
    expectNoConnection([&] { response.initChunked(200, "application/json", nullptr); }, "Connection is NULL.");
    expectNoConnection([&] { response.endChunked(); }, "Connection is NULL.");
    expectNoConnection([&] { response.serveDirectory(); }, "Connection, message or options are NULL.");
    expectNoConnection([&] { response.sendFile("/etc/hostname", nullptr, nullptr); },
                       "Connection or message are NULL.");
    EXPECT_NO_THROW(response.sendChunked(nullptr, 0));
    try {
        response.sendFile("", "", "");
        ADD_FAILURE();
    } catch (const qel::Exception& e) {
        EXPECT_EQ(e.getMessage(), "Filename is invalid.");
        EXPECT_EQ(e.getCode(), -202);
    }
}

// An answer is collected in order (status, headers, body, end); a write out
// of order fails as a write on a lost connection would.
TEST(HttpServerResponseTest, WritesOutOfOrderAreRefused)
{
    using Write = std::function<void(HttpServerResponse&)>;
    const Write nothing = [](HttpServerResponse&) {};
    const Write status = [](HttpServerResponse& r) { r.sendStatus(200); };
    const Write chunkedHead = [](HttpServerResponse& r) { r.initChunked(200, "text/plain", nullptr); };
    const Write whole = [](HttpServerResponse& r) { r.sendData("x", 200, "text/plain", nullptr); };
    const std::string outOfOrder = "Error writing the answer: out of order.";
    const std::string noChunks = "Error writing the answer: no chunked answer is open.";
    const std::string complete = "Error writing the answer: it is already complete.";
    struct Case {
        Write before;
        Write write;
        std::string message;
    } cases[] = {
        {nothing, [](HttpServerResponse& r) { r.sendHeader("A", "b"); }, outOfOrder},
        {nothing, [](HttpServerResponse& r) { r.sendChunked("x"); }, noChunks},
        {status, [](HttpServerResponse& r) { r.sendStatus(200); }, outOfOrder},
        {status, [](HttpServerResponse& r) { r.endChunked(); }, noChunks},
        {chunkedHead, [](HttpServerResponse& r) { r.sendHeader("A", "b"); }, outOfOrder},
        {whole, [](HttpServerResponse& r) { r.sendError(500, nullptr); }, complete},
        {whole, [](HttpServerResponse& r) { r.sendFile("/etc/hostname", nullptr, nullptr); }, complete},
    };
    qel::HttpMessage message;
    for (const Case& c : cases) {
        qel::HttpConnection connection(nullptr, false);
        HttpServerResponse response(&connection, HttpServerRequest(&message), std::make_shared<const HttpServerConfig>());
        c.before(response);
        expectFailure([&] { c.write(response); }, -320, c.message);
    }
}

TEST(HttpServerResponseTest, EventNumbersKeepTheTwelveKnownOnes)
{
    for (int event : {0, 1, 2, 3, 4, 5, 6, 100, 101, 102, 105, 106})
        EXPECT_EQ(HttpServerResponse::mgEventToHttpEvent(event), event);
    for (int event : {-1, 7, 99, 103, 104, 107, 1000})
        EXPECT_EQ(HttpServerResponse::mgEventToHttpEvent(event), qel::HTTP_EVENT_OTHER);
    EXPECT_EQ(HttpServerResponse::httpEventToMgEvent(qel::HTTP_EVENT_REQUEST), 100);
}

}  // namespace
