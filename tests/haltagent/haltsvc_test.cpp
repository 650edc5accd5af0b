// The agent's test build run as a daemon in the foreground from an install
// directory of its own, with the stand-in configuration and client libraries,
// against a fake service on a free loopback port. Its power control only
// records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "fake_webserver.h"
#include "support/started_program.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// A missing file reads as empty text, which the wait on power.log and the dump after a failure
// both rely on.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class HaltsvcTest : public ::testing::Test {
protected:
    // The service listens on a port the system picks (0 asked). The install directory gets the
    // recording agent as haltsvc and the two libraries under fixed names beside it, plus conf and
    // log directories, before the configuration points at that port.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        server.start(0u);
        ASSERT_TRUE(server.isRunning());
        for (const auto& [from, to] : {std::pair{HALTSVC_RECORDING, "haltsvc"}, {CONFIG_LIBRARY, "config.so"},
                                       {CLIENT_LIBRARY, "client.so"}}) {
            fs::copy_file(from, path(to));
        }
        fs::create_directories(path("conf"));
        fs::create_directories(path("log"));
        writeClientConfig(server.port());
    }

    // Only after a failure, prints the agent's terminal output, both logs and the recorded power
    // commands; a file not yet written prints empty.
    void TearDown() override
    {
        if (HasFailure()) {
            for (const char* file : {"output", "log/haltsvc.log", "log/client.log", "power.log"}) {
                std::cerr << "--- " << file << "\n" << readFile(path(file));
            }
        }
    }

    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    // The client goes to the fake service over loopback. The agent logs to log/haltsvc.log at
    // TRACE, while the client library logs only warnings, and the tests match lines of the agent's
    // log.
    void writeClientConfig(unsigned int port)
    {
        std::ofstream(path("conf/client.conf")) << "[haltsvc]\nweb.host=127.0.0.1\nweb.port=" << port
                                                << "\n[debug]\ntelvaclient.filename=client.log\n"
                                                   "telvaclient.level=WARNING\nhaltsvc.filename=haltsvc.log\n"
                                                   "haltsvc.level=TRACE\n";
        chmod(path("conf/client.conf").c_str(), 0644);
    }

    // The service's one device, connected, with its deciding countdown and,
    // as the service's detail carries them, its shutdown settings.
    void publish(int64_t countdownMs)
    {
        tarvello::TelvaData data;
        data.actualState.id = LOCAL_DEVICE;
        data.actualState.name = "Sim 1200";
        data.actualState.family = 1;
        data.actualState.model = 1;
        data.actualState.flags.connected = true;
        // Starting the countdown at 0 ms puts it at zero as soon as the agent reads it.
        data.actualRegressive = tarvello::Regressive(tarvello::ShutdownCause::EndAutonomy);
        data.actualRegressive.startAt(static_cast<unsigned long>(countdownMs), 0);
        // The settings are taken from server.shut, so a test sets the policy before it publishes.
        data.shutCfg = server.shut;
        server.updateDevices(tarvello::WebServer::LOCAL_HOST, {{LOCAL_DEVICE, data}});
        server.updateData(tarvello::WebServer::LOCAL_HOST, server.version());
    }

    sandbox::StartedProgram startAgent()
    {
        // --nodaemon keeps the agent in the foreground, so stop() and waitForExit() see its own
        // exit status; its terminal output goes to the output file.
        return sandbox::StartedProgram(path("haltsvc"), {"--nodaemon"}, path("output"));
    }

    QTemporaryDir dir;
    FakeWebServer server;
};

TEST_F(HaltsvcTest, RunsTheUserCommandThenShutsTheComputerDownOnce)
{
    // Enabled, shutting the computer down rather than hibernating. The command's output lands in
    // marker in the install directory, because the test reads it from there.
    server.shut.enabled = 1;
    server.shut.cliShutEnabled = 1;
    server.shut.cliHibernate = 0;
    server.shut.cliShutTimer = 1;
    server.shut.cliRun = "echo ran >> marker";
    publish(0);

    sandbox::StartedProgram agent = startAgent();
    // A line in power.log means the shutdown was acted on; up to 20 s are allowed for connecting
    // and the tick.
    ASSERT_TRUE(waitUntil([&] { return !readFile(path("power.log")).empty(); }, 20s));
    EXPECT_EQ(readFile(path("marker")), "ran\n");
    // Going down: the zero still holds, and later ticks do nothing more.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(readFile(path("power.log")), "shutdown now\n");
    EXPECT_EQ(readFile(path("marker")), "ran\n");

    EXPECT_EQ(agent.stop(), 0);
    const std::string log = readFile(path("log/haltsvc.log"));
    EXPECT_THAT(log, HasSubstr("{haltsvc} ShutService: <start> Client connected at: <http://127.0.0.1:" +
                               std::to_string(server.port()) + ">\n"));
    EXPECT_THAT(log, HasSubstr("[WARNING] {haltsvc} ShutService: <runProgram> Running the user command of <" +
                               std::string(LOCAL_DEVICE) + ">.\n"));
    EXPECT_THAT(log, HasSubstr("[WARNING] {haltsvc} ShutService: <doShutdown> System shutdown (countdown of <" +
                               std::string(LOCAL_DEVICE) + "> at zero)\n"));
    // The warning names the device, not the command, so the command's text never reaches the log.
    EXPECT_THAT(log, testing::Not(HasSubstr("marker")));
    EXPECT_THAT(log, HasSubstr("{haltsvc} ShutService: <stop> Client disconnected\n"));
}

// A client library that cannot be loaded ends the start with 1, and says
// why in the log and on the terminal.
TEST_F(HaltsvcTest, AMissingClientLibraryEndsTheStartWithOneAndSaysWhy)
{
    // Without the client library the start fails before any connection is made.
    fs::remove(path("client.so"));

    sandbox::StartedProgram agent = startAgent();
    const std::optional<int> status = agent.waitForExit(15s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    const std::string failure = "[FATAL] {haltsvc} ShutService: <start> Error: Error loading library ";
    EXPECT_THAT(readFile(path("log/haltsvc.log")), HasSubstr(failure));
    EXPECT_THAT(readFile(path("output")), HasSubstr(failure));
    // The agent ends without ever recording a power command.
    EXPECT_FALSE(fs::exists(path("power.log")));
}

}  // namespace
