#include <gtest/gtest.h>

#include <functional>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "fake_webserver.h"
#include "qel/logger.h"

namespace {

qel::JsonObject jsonObject(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}

const std::string REFUSED = R"({"error":"Command not allowed from a remote computer."})";

class LoopbackRuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fillCache(server);
        server.mail.server = "smtp.example";
        server.mail.password = "s3cret";
    }

    CapturingWebServer server;
};

TEST_F(LoopbackRuleTest, OnlyLoopbackPeersChangeAnything)
{
    struct Case {
        const char* peer;
        bool local;
    } peers[] = {
        {"127.0.0.1", true},        {"127.255.3.4", true},          {"::1", true},
        {"::ffff:127.0.0.1", true}, {"::FFFF:127.9.9.9", true},     {"192.168.1.5", false},
        {"10.0.0.1", false},        {"128.0.0.1", false},           {"0.0.0.0", false},
        {"::", false},              {"::ffff:192.168.1.5", false},  {"2001:db8::1", false},
        {"fe80::1", false},         {"", false},                    {"localhost", false},
        {"127.0.0.1 ", false},      {"::ffff:7f00:1", true},
    };
    struct Request {
        const char* method;
        const char* uri;
        const char* body;
    } writes[] = {
        {"PUT", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})"},
        {"DELETE", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})"},
        {"POST", "/mon/1.1/device/UPS0000001/shutcfg", R"({"cliRun":"touch /tmp/x"})"},
        {"POST", "/mon/1.1/tavcfg", "{}"},
        {"DELETE", "/mon/1.1/device/UPS0000001", ""},
        {"PATCH", "/mon/1.1/device/UPS0000001", ""},
    };
    for (const Case& peer : peers) {
        for (const Request& write : writes) {
            SCOPED_TRACE(std::string("peer <") + peer.peer + "> " + write.method + " " + write.uri);
            server.clearCalls();
            const Dispatched result = dispatch(server, write.method, write.uri, write.body, peer.peer);
            if (peer.local) {
                EXPECT_NE(result.answer.status, 403);
            } else {
                ASSERT_TRUE(result.answered);
                EXPECT_EQ(result.answer.status, 403);
                EXPECT_EQ(result.answer.toString(), REFUSED);
                EXPECT_TRUE(server.calls().empty());
            }
        }
        // Reads stay open to every peer.
        const Dispatched read = dispatch(server, "GET", "/mon/1.1/device", "", peer.peer);
        EXPECT_EQ(read.answer.status, 200) << peer.peer;
    }
}

// The shutdown command line runs on this computer: other computers read
// every answer that carries it without it, and everything else unchanged.
TEST_F(LoopbackRuleTest, TheShutdownCommandStaysOnThisComputer)
{
    server.shut.cliRun = "/opt/backup/stop --now";
    server.shut.counterOpBattery = 5;
    tarvello::TelvaData data;
    data.actualState.id = LOCAL_DEVICE;
    data.shutCfg = server.shut;
    server.updateDevices(tarvello::WebServer::LOCAL_HOST, {{LOCAL_DEVICE, data}});
    struct Case {
        const char* uri;
        std::function<qel::JsonObject(const qel::JsonObject&)> settings;  // where the answer holds them
    };
    const Case cases[] = {
        {"/mon/1.1/device/UPS0000001", [](const qel::JsonObject& answer) {
             return answer.value("device").toObject().value("shutdown").toObject();
         }},
        {"/mon/1.1/device/UPS0000001/shutcfg", [](const qel::JsonObject& answer) { return answer; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto read = [&](const char* peer) {
            const Dispatched answer = dispatch(server, "GET", c.uri, "", peer);
            EXPECT_EQ(answer.answer.status, 200);
            return jsonObject(answer.answer.toString());
        };
        const qel::JsonObject local = read("127.0.0.1");
        const qel::JsonObject remote = read("192.168.1.5");
        EXPECT_EQ(c.settings(local).value("cliRun"), qel::JsonValue("/opt/backup/stop --now"));
        EXPECT_FALSE(c.settings(remote).contains("cliRun"));
        qel::JsonObject localWithout = c.settings(local);
        localWithout.remove("cliRun");
        EXPECT_EQ(qel::JsonDocument(localWithout).toString(), qel::JsonDocument(c.settings(remote)).toString());
        EXPECT_EQ(c.settings(remote).value("counterOpBattery"), qel::JsonValue(5));
    }
}

TEST_F(LoopbackRuleTest, TheMailPasswordStaysOnThisComputer)
{
    const char* uri = "/mon/1.1/device/UPS0000001/mailcfg";
    EXPECT_EQ(dispatch(server, "GET", uri, "", "127.0.0.1").answer.document.object().value("password"),
              qel::JsonValue("s3cret"));
    const qel::JsonObject remote = dispatch(server, "GET", uri, "", "192.168.1.5").answer.document.object();
    EXPECT_FALSE(remote.contains("password"));
    EXPECT_EQ(remote.value("server"), qel::JsonValue("smtp.example"));
}

TEST_F(LoopbackRuleTest, RefusalsAreLogged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.path().toStdString() + "/tavsvc.log";
    qel::Logger* logger = qel::Logger::getLogger("tavsvc");
    const qel::LoggerConfig saved = logger->getConfig();
    qel::LoggerConfig config = saved;
    config.level = qel::LOG_LEVEL_WARNING;
    config.output = qel::LOG_OUTPUT_FILE;
    config.file = file;
    logger->configure(config);
    dispatch(server, "PUT", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})", "192.168.1.5");
    logger->configure(saved);

    std::ifstream in(file);
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_NE(lines.str().find("[WARNING] {tavsvc} WebServer: <handler> Refused PUT "
                               "/mon/1.1/device/UPS0000001/shutdown from <192.168.1.5>."),
              std::string::npos)
        << lines.str();
}

}  // namespace
