#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "fake_webserver.h"
#include "http_client.h"
#include "qel/datetime.h"
#include "support/test_certificate.h"
#include "support/wait_until.h"

namespace {

using tarvello::TelvaData;

TelvaData deviceData(const std::string& id)
{
    TelvaData data;
    data.actualState.id = id;
    return data;
}

int statusOf(CapturingWebServer& server, const std::string& uri) { return dispatch(server, "GET", uri).answer.status; }

std::string errorOf(CapturingWebServer& server, const std::string& uri)
{
    return dispatch(server, "GET", uri).answer.document.object().value("error").toString();
}

TEST(DataCacheTest, ADeviceTheEngineNoLongerListsLeavesTheCache)
{
    CapturingWebServer server;
    server.updateDevices("127.0.0.1", {{"UPS0000001", deviceData("UPS0000001")}, {"UPS0000002", deviceData("UPS0000002")}});
    EXPECT_EQ(statusOf(server, "/mon/1.1/device/UPS0000002"), 200);
    server.updateDevices("127.0.0.1", {{"UPS0000001", deviceData("UPS0000001")}});
    EXPECT_EQ(statusOf(server, "/mon/1.1/device/UPS0000001"), 200);
    EXPECT_EQ(errorOf(server, "/mon/1.1/device/UPS0000002"), "Device not found. (id=UPS0000002)");
}

TEST(DataCacheTest, HostsAndIdsAsTheServiceGivesThem)
{
    CapturingWebServer server;
    server.updateData(static_cast<const char*>(nullptr), "UPS0000001", deviceData("UPS0000001"));
    server.updateData("", std::string("UPS0000002"), deviceData("UPS0000002"));
    server.updateData("127.0.0.1", "", deviceData("ignored"));
    server.updateData("127.0.0.1", static_cast<const char*>(nullptr), deviceData("ignored"));
    server.updateData("Closet.Example", "UPS0000003", deviceData("UPS0000003"));

    const qel::JsonObject list = dispatch(server, "GET", "/mon/1.1/device").answer.document.object();
    ASSERT_EQ(list.value("devices").toArray().size(), 2);
    // Computers are found without case; the error names the host in lower case.
    EXPECT_EQ(statusOf(server, "/mon/1.1/computer/closet.EXAMPLE/device/UPS0000003"), 200);
    EXPECT_EQ(errorOf(server, "/mon/1.1/computer/NoSuch/device/UPS0000003"), "Computer not found. (ip=nosuch)");
    EXPECT_EQ(errorOf(server, "/mon/1.1/computer/closet.example/device/ups0000003"),
              "Device not found. (id=ups0000003)");

    server.clearData("closet.example");
    EXPECT_EQ(statusOf(server, "/mon/1.1/computer/closet.example/device"), 200) << "keys are removed exactly";
    server.clearData("Closet.Example");
    EXPECT_EQ(statusOf(server, "/mon/1.1/computer/closet.example/device"), 404);
    server.clearData();
    EXPECT_EQ(errorOf(server, "/mon/1.1/device"), "Computer not found. (ip=127.0.0.1)");
}

TEST(DataCacheTest, FormsWithoutHostFillThisComputer)
{
    CapturingWebServer server;
    server.updateData("UPS0000001", deviceData("UPS0000001"));
    server.updateData(std::string("UPS0000002"), deviceData("UPS0000002"));
    server.updateData("", deviceData("ignored"));
    server.updateData(std::string(), deviceData("ignored"));
    tarvello::Computer computer;
    computer.hostname = "closet";
    server.updateData(computer);

    std::vector<std::string> hosts;
    std::vector<std::string> ids;
    std::string hostname;
    server.readCache([&](const tarvello::TelvaDataCache& cache) {
        for (const auto& [host, entry] : cache) {
            hosts.push_back(host);
            for (const auto& device : entry.devices)
                ids.push_back(device.first);
            hostname = entry.computer.hostname;
        }
    });
    EXPECT_EQ(hosts, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(ids, (std::vector<std::string>{"UPS0000001", "UPS0000002"}));
    EXPECT_EQ(hostname, "closet");
}

// A start with TLS empties the cache like every start, but the time the
// server first started stays its start time.
TEST(DataCacheTest, StartSslKeepsTheStartTimeAndServesTls)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const sandbox::TestCertificate certificate = sandbox::makeTestCertificate(dir.path().toStdString(), "service");
    FakeWebServer server;
    server.start(0u);
    const int64_t started = server.version().upTime;
    ASSERT_GT(started, 0);
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return qel::DateTime::now() > started; }));
    fillCache(server);

    server.startSsl(0u, certificate.certificate, certificate.key);
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(server.version().upTime, started);
    const testhttp::Reply version =
        testhttp::getTrusting(testhttp::tlsUrl(server.port(), "/mon/1.1"), certificate.certificate);
    EXPECT_EQ(version.status, 200);
    EXPECT_NE(version.body.find(std::to_string(started)), std::string::npos) << version.body;
    EXPECT_EQ(testhttp::getTrusting(testhttp::tlsUrl(server.port(), "/mon/1.1/device"), certificate.certificate).status,
              404);

    // Running, a second start changes nothing; a plain start notes a new time.
    server.startSsl(0u, "", "");
    EXPECT_TRUE(server.isSsl());
    server.stop();
    server.start(0u);
    EXPECT_GT(server.version().upTime, started);
}

TEST(DataCacheTest, StartAndStopEmptyTheCache)
{
    CapturingWebServer server;
    fillCache(server);
    EXPECT_EQ(server.version().upTime, 0);
    server.start(0u);
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(statusOf(server, "/mon/1.1/device"), 404);
    EXPECT_GT(server.version().upTime, 0);
    EXPECT_EQ(server.version().port, server.port());
    fillCache(server);
    EXPECT_EQ(statusOf(server, "/mon/1.1/device"), 200);
    server.stop();
    EXPECT_EQ(statusOf(server, "/mon/1.1/device"), 404);
}

// The settings routes name no computer; a caller that names one other than
// this computer gets a 404 and the service is not called.
TEST(ResourcesTest, SettingsExistOnlyForThisComputer)
{
    CapturingWebServer server;
    server.setOwnIp("198.51.100.7");
    tarvello::ApiManager api(&server);
    qel::JsonObject body;
    body.setValue("theme", qel::JsonValue(2));

    const qel::HttpJsonResponse refused = api.postTavCfg("10.1.1.1", body);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.toString(), R"j({"error":"Computer not found. (ip=10.1.1.1)","theme":2})j");
    EXPECT_EQ(api.getNotifyCfg("10.1.1.1").toString(), R"j({"error":"Computer not found. (ip=10.1.1.1)"})j");
    EXPECT_TRUE(server.calls().empty());

    EXPECT_EQ(api.postNotifyCfg("198.51.100.7", body).status, 200);
    EXPECT_EQ(api.getTavCfg(nullptr).status, 200);
    EXPECT_EQ(server.calls(),
              (std::vector<std::string>{R"(postNotifyCfg 127.0.0.1 {"theme":2})", "getTavCfg <null>"}));
}

}  // namespace
