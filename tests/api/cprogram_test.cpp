// A C99 application of the installed library, run from an install directory
// staged with `cmake --install` as an application developer's program runs
// beside the library: against the REST stub, and against the real service
// with the simulated UPS once the service is built.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bindings/libclient.h"
#include "http_client.h"
#include "fixtures/install_dir.h"
#include "fixtures/sample_service.h"
#include "model/countdown.h"
#include "model/device.h"
#include "model/devicesettings.h"
#include "qel/process_unix.h"
#include "support/rest_service_stub.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

using apitest::InstallDir;
using namespace std::chrono_literals;

// The manual countdown the tests store: short, so the order comes soon.
constexpr uint32_t MANUAL_SECONDS = 3;

struct ProgramRun {
    bool exitedWithZero = false;
    std::string output;
    std::map<std::string, std::string> values;  // its key=value lines

    std::string value(const std::string& key) const
    {
        const auto found = values.find(key);
        return found == values.end() ? "<missing " + key + ">" : found->second;
    }
};

// The staged install directory with the program beside the library.
void stage(InstallDir& install)
{
    install.installBuildTree(TAV_CMAKE_COMMAND, TAV_BUILD_DIR);
    install.copyIn(C_PROGRAM, "tavapi_program");
}

ProgramRun runProgram(const InstallDir& install, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{install.file("tavapi_program")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qel::ProcessLimits limits;
    limits.timeout = 90s;
    const qel::ProcessResult result = qel::runProcess(argv, limits);
    ProgramRun run;
    run.exitedWithZero = result.error == 0 && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
    run.output = result.output;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            run.values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return run;
}

// Stores the device's shutdown policy the way the web page does: on, a short
// manual countdown, and the UPS shut down when it ends.
void storeShutdownPolicy(const InstallDir& install, const std::string& address, const std::string& id)
{
    tarvello::LibClient client;
    client.load(install.file("client.so"));
    client.connect(address.c_str());
    tarvello::DeviceShutCfg policy = client.devShutdownConfig(id.c_str());
    policy.enabled = 1;
    policy.counterManual = MANUAL_SECONDS;
    policy.devShutEnabled = 1;
    policy.cliShutEnabled = 0;
    client.updDevShutdownConfig(id.c_str(), &policy);
}

TEST(OverTheStub, CProgramReadsCommandsAndBadArgumentsReachNothing)
{
    teststub::RestServiceStub stub(apitest::sampleService());
    stub.startOnAnyPort();
    InstallDir install;
    stage(install);
    install.pointClientsAt("localhost", static_cast<uint16_t>(stub.port()));

    storeShutdownPolicy(install, stub.address(), apitest::FIRST_ID);
    const tarvello::DeviceShutCfg stored = stub.data().devices.at(apitest::FIRST_ID).shutdown;
    EXPECT_EQ(stored.enabled, 1u);
    EXPECT_EQ(stored.counterManual, MANUAL_SECONDS);
    EXPECT_EQ(stored.devShutEnabled, 1u);
    stub.takeExchanges();

    const ProgramRun run = runProgram(install, {});
    EXPECT_TRUE(run.exitedWithZero) << run.output;
    const std::map<std::string, std::string> expected = {
        {"devices", "2"},
        {"device", apitest::FIRST_ID},
        {"status.name", "Tarvello Sim 1200"},
        {"status.version", "1.0.0"},
        {"status.mode", "3"},
        {"status.state", "4"},
        {"status.countdown", "2"},
        {"status.reserved", "0"},
        {"status.vInput", "0.00"},
        {"status.vOutput", "119.50"},
        {"status.pOutput", "12"},
        {"status.fOutput", "60.00"},
        {"status.vBattery", "26.50"},
        {"status.temperature", "31.50"},
        {"status.cBattery", "86"},
        {"failures", "0"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(run.value(key), value) << key << "\n" << run.output;

    // Reads of the list and the device only; the one command is the order.
    std::vector<std::string> commands;
    for (const teststub::Exchange& exchange : stub.takeExchanges()) {
        if (exchange.method != "GET")
            commands.push_back(exchange.requestWithBody());
    }
    EXPECT_EQ(commands, std::vector<std::string>{std::string("PUT /mon/1.1/device/") + apitest::FIRST_ID +
                                                 R"(/shutdown {"confirm":1})"});
}

// The service started from the install directory in the foreground, stopped
// by its own pid: SIGTERM, then SIGKILL after a bounded wait.
class ServiceProcess {
public:
    explicit ServiceProcess(const InstallDir& install) : fOutputPath(install.file("log/tavsvc.out"))
    {
        const std::string program = install.file("tavsvc");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, fOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--nodaemon"), nullptr};
        if (posix_spawn(&fPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            fPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    ~ServiceProcess()
    {
        if (fPid <= 0)
            return;
        kill(fPid, SIGTERM);
        if (!waitUntil([this] { return reaped(); }, 10s)) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
    }

    bool started() const { return fPid > 0; }

    std::string output() const
    {
        QFile file(QString::fromStdString(fOutputPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

private:
    bool reaped() { return waitpid(fPid, nullptr, WNOHANG) == fPid; }

    std::string fOutputPath;
    pid_t fPid = -1;
};

// The commands the simulated UPS received, oldest first.
std::vector<QJsonObject> journal(const InstallDir& install)
{
    std::vector<QJsonObject> entries;
    QFile file(QString::fromStdString(install.file("simulator/journal.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd())
        entries.push_back(QJsonDocument::fromJson(file.readLine()).object());
    return entries;
}

bool journalHolds(const InstallDir& install, const std::string& command, const std::string& id)
{
    for (const QJsonObject& entry : journal(install)) {
        if (entry.value("command").toString().toStdString() == command &&
            entry.value("id").toString().toStdString() == id)
            return true;
    }
    return false;
}

// Registered only where the service is built: the service with the
// simulated UPS, started from the staged install directory, which the
// clients' configuration points at.
class OverTheService : public testing::Test {
protected:
    static constexpr const char* ID = "SIM1200001";  // the shipped simulated UPS

    void SetUp() override
    {
        stage(install);
        ASSERT_TRUE(QFile::exists(QString::fromStdString(install.file("tavsvc"))))
            << "the service is not installed by cmake --install";
        port = apitest::freeLoopbackPort();
        install.moveServiceTo(port);
        install.pointClientsAt("localhost", port);
        address = "http://127.0.0.1:" + std::to_string(port);
        service = std::make_unique<ServiceProcess>(install);
        ASSERT_TRUE(service->started());
        const bool deviceListed = waitUntil(
            [&] {
                try {
                    tarvello::LibClient client;
                    client.load(install.file("client.so"));
                    client.connect(address.c_str());
                    const tarvello::DeviceIdList ids = client.countDevices();
                    return !ids.empty() && ids.front() == ID;
                } catch (...) {
                    return false;
                }
            },
            30s);
        ASSERT_TRUE(deviceListed) << service->output();
        storeShutdownPolicy(install, address, ID);
    }

    InstallDir install;
    uint16_t port = 0;
    std::string address;
    std::unique_ptr<ServiceProcess> service;
};

// The order a C application gives reaches the simulated UPS through the
// service and its engine.
TEST_F(OverTheService, CProgramOrdersAManualShutdownThatReachesTheUps)
{
    const ProgramRun run = runProgram(install, {"--await-countdown"});
    EXPECT_TRUE(run.exitedWithZero) << run.output;
    EXPECT_EQ(run.value("device"), ID);
    EXPECT_EQ(run.value("status.name"), "Tarvello Sim 1200");
    EXPECT_EQ(run.value("status.mode"), "4");
    EXPECT_EQ(run.value("status.state"), "3");
    EXPECT_EQ(run.value("status.countdown"), "-1");
    EXPECT_EQ(run.value("status.pOutput"), "18");
    EXPECT_EQ(run.value("status.cBattery"), "100");
    int countdown = -2;  // stays when the line is missing
    std::istringstream(run.value("countdown.after")) >> countdown;
    EXPECT_GE(countdown, 0) << run.output;
    EXPECT_LE(countdown, static_cast<int>(MANUAL_SECONDS)) << run.output;

    EXPECT_TRUE(waitUntil([&] { return journalHolds(install, "shutdown", ID); }, 40s)) << service->output();
    for (const char* refused : {"changeColor", "dischargeFullBattery"})
        EXPECT_FALSE(journalHolds(install, refused, ID)) << refused;
}

// Once the countdown's zero has ordered the UPS off, the shutdown stands
// (for the few cycles the zero is held, about 9 s): a cancel is answered
// 409 with its cause, and the C interface reports it as the service's
// refusal, 0 with code 5.
TEST_F(OverTheService, ACancelAfterTheZeroIsAnsweredAsTooLate)
{
    const testhttp::Reply order = testhttp::request("PUT", address + "/mon/1.1/device/" + ID + "/shutdown",
                                                    R"({"confirm":1})");
    ASSERT_EQ(order.status, 200) << order.body;
    ASSERT_TRUE(waitUntil([&] { return journalHolds(install, "shutdown", ID); }, 40s)) << service->output();

    const testhttp::Reply cancel = testhttp::request("DELETE", address + "/mon/1.1/device/" + ID + "/shutdown",
                                                     R"({"confirm":1})");
    EXPECT_EQ(cancel.status, 409) << cancel.body;
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(cancel.body)).object();
    EXPECT_EQ(answer.value("cause").toString(), "zero") << cancel.body;
    EXPECT_FALSE(answer.value("error").toString().isEmpty()) << cancel.body;

    const ProgramRun run = runProgram(install, {"--cancel"});
    EXPECT_TRUE(run.exitedWithZero) << run.output;
    EXPECT_EQ(run.value("cancel.result"), "0") << run.output;
    EXPECT_EQ(run.value("cancel.code"), "5") << run.output;
}

}  // namespace
