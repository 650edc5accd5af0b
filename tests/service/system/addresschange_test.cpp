// "This computer" is what the kernel takes as the computer's own when a
// request arrives. An address the computer gave up, now a LAN host's, is
// another computer from its first request: it changes nothing and reads
// neither the command the shutdown agent runs as root nor the mail
// password, also where programs may bind any address
// (net.ipv4.ip_nonlocal_bind=1). An address added to an interface is this
// computer at its first request. The service runs in a network namespace of
// the test's own, the LAN host on the far side of a veth pair.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>

#include "http_client.h"
#include "support/connection_flood.h"
#include "support/private_lan.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

const char* const SERVICE_ADDRESS = "10.75.0.1";
// Addresses of the service's computer that it gives up to the LAN host.
const char* const MOVED = "10.75.0.7";
const char* const MOVED_UNDER_NONLOCAL_BIND = "10.75.0.8";
// An address the service's computer takes while the service runs.
const char* const ADDED = "10.75.0.9";
// A reader on the LAN that the service has not seen before.
const char* const STRANGER = "10.75.0.20";
const char* const UPS = "SIM1200001";
const std::string SHUTDOWN_COMMAND = "echo protected >> command.log";
const std::string MAIL_PASSWORD = "mail-s3cret";
const std::string REFUSED = R"({"error":"Command not allowed from a remote computer."})";

std::string devicePath(const std::string& rest = "") { return std::string("/mon/1.1/device/") + UPS + rest; }

QJsonObject jsonObject(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

class AddressChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (lan.refused())
            GTEST_SKIP() << "No network namespaces here: " << lan.reason();
        ASSERT_TRUE(lan.ready()) << lan.reason();
        ASSERT_TRUE(lan.addLocalAddress(MOVED) && lan.addLocalAddress(MOVED_UNDER_NONLOCAL_BIND)) << lan.reason();
        ups.write({sandbox::SimulatedUps::device(UPS)});
        service.emplace(dir, "tavsvc");
        ASSERT_TRUE(sandbox::waitForService(dir, *service)) << service->output();
        ASSERT_TRUE(waitUntil([&] { return loopback("GET", devicePath()).status == 200; }, 30s))
            << "the service never saw the UPS";
        ASSERT_NO_FATAL_FAILURE(storeSecrets());
    }

    void TearDown() override
    {
        if (service) {
            EXPECT_EQ(service->stop(SIGTERM, 10s), 0) << service->output();
        }
    }

    testhttp::Reply loopback(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return testhttp::request(method, "http://127.0.0.1:" + std::to_string(dir.port()) + path, body);
    }

    std::string storedCommand()
    {
        return jsonObject(loopback("GET", devicePath("/shutcfg")).body)["cliRun"].toString().toStdString();
    }

    // The shutdown command and the mail password, stored from loopback as a
    // person edits a record: read, change, send back whole.
    void storeSecrets()
    {
        QJsonObject policy = jsonObject(loopback("GET", devicePath("/shutcfg")).body);
        policy["enabled"] = 1;
        policy["cliRun"] = QString::fromStdString(SHUTDOWN_COMMAND);
        ASSERT_EQ(loopback("POST", devicePath("/shutcfg"), QJsonDocument(policy).toJson().toStdString()).status, 200);
        ASSERT_EQ(storedCommand(), SHUTDOWN_COMMAND);
        QJsonObject mail = jsonObject(loopback("GET", devicePath("/mailcfg")).body);
        mail["server"] = "smtp.example";
        mail["username"] = "ups";
        mail["password"] = QString::fromStdString(MAIL_PASSWORD);
        ASSERT_EQ(loopback("POST", devicePath("/mailcfg"), QJsonDocument(mail).toJson().toStdString()).status, 200);
    }

    // A request from a socket bound to a source address, to the service's
    // address under its own name; the whole answer as received.
    std::string ask(int socket, const std::string& method, const std::string& path, const std::string& body = "")
    {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + SERVICE_ADDRESS + ":" +
                              std::to_string(dir.port()) + "\r\nConnection: close\r\n";
        if (!body.empty())
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        return exchangeOnce(socket, SERVICE_ADDRESS, dir.port(), request + "\r\n" + body);
    }

    // The LAN host at an address the service's computer has just given up:
    // its first request writes a policy with its own command, then it reads
    // everything that could carry a secret.
    void expectTheLanHostAtTheAddressIsAnotherComputer(const char* address)
    {
        ASSERT_TRUE(lan.removeLocalAddress(address) && lan.addLanAddress(address)) << lan.reason();
        QJsonObject policy = jsonObject(loopback("GET", devicePath("/shutcfg")).body);
        policy["cliRun"] = "echo lan >> command.log";
        const std::string write =
            ask(lan.lanSocket(address), "POST", devicePath("/shutcfg"), QJsonDocument(policy).toJson().toStdString());
        EXPECT_EQ(write.rfind("HTTP/1.1 403", 0), 0u) << write;
        EXPECT_NE(write.find(REFUSED), std::string::npos) << write;
        EXPECT_EQ(storedCommand(), SHUTDOWN_COMMAND);

        for (const std::string& path : {devicePath(), devicePath("/shutcfg"), devicePath("/mailcfg"),
                                        std::string("/mon/1.1/device")}) {
            const std::string read = ask(lan.lanSocket(address), "GET", path);
            EXPECT_EQ(read.rfind("HTTP/1.1 200", 0), 0u) << path << ": " << read;
            for (const std::string& secret : {std::string("\"cliRun\""), std::string("\"password\""), MAIL_PASSWORD})
                EXPECT_EQ(read.find(secret), std::string::npos) << path << ": " << read;
        }
    }

    PrivateLan lan{SERVICE_ADDRESS, {STRANGER}};
    sandbox::InstallDir dir;
    sandbox::SimulatedUps ups{dir};
    // Started once the computer holds the addresses it gives up later.
    std::optional<sandbox::Program> service;
};

TEST_F(AddressChangeTest, AnAddressTheComputerGaveUpIsAnotherComputerFromItsFirstRequest)
{
    // While the address is the computer's own, a program there is this
    // computer.
    const std::string own = ask(ConnectionFlood::localSocket(MOVED), "GET", devicePath("/shutcfg"));
    EXPECT_NE(own.find(SHUTDOWN_COMMAND), std::string::npos) << own;

    expectTheLanHostAtTheAddressIsAnotherComputer(MOVED);
    // Where any address may be bound, binding says nothing of whose it is.
    ASSERT_TRUE(lan.setLocalSysctl("net.ipv4.ip_nonlocal_bind", "1")) << lan.reason();
    expectTheLanHostAtTheAddressIsAnotherComputer(MOVED_UNDER_NONLOCAL_BIND);
}

TEST_F(AddressChangeTest, AnAddressAddedIsThisComputerAtItsFirstRequest)
{
    // A stranger on the LAN calls just before.
    const std::string stranger = ask(lan.lanSocket(STRANGER), "GET", devicePath("/shutcfg"));
    EXPECT_EQ(stranger.find(SHUTDOWN_COMMAND), std::string::npos) << stranger;

    ASSERT_TRUE(lan.addLocalAddress(ADDED)) << lan.reason();
    const std::string write = ask(ConnectionFlood::localSocket(ADDED), "PUT", devicePath("/user"),
                                  R"({"userName":"rack 2","userProd":"backup"})");
    EXPECT_EQ(write.rfind("HTTP/1.1 200", 0), 0u) << write;
    const std::string read = ask(ConnectionFlood::localSocket(ADDED), "GET", devicePath("/shutcfg"));
    EXPECT_NE(read.find(SHUTDOWN_COMMAND), std::string::npos) << read;
}

}  // namespace
