/*
 * Runs the built notifier program as child processes against a stub service and checks
 * single-instance behaviour and the path where the service cannot be reached. Judgements rest on
 * the install's log, each child's wait status and each child's captured output. Every child gets
 * the fixture's InstanceKey environment, and started numbers the output files 1, 2, 3 in launch
 * order.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/notifier_install.h"
#include "fixtures/ups_service.h"
#include "support/desktop.h"
#include "support/instance_key.h"

// The notifier program on Qt's offscreen platform, which has no system tray:
// one notifier at a time, and nothing that waits for a user.
namespace {

using desktop::ChildProcess;
using std::chrono::seconds;

// Log prefixes the tests count: connection lines show how many notifiers connected, and the
// no-tray line shows a notifier got through its start.
const char* const CONNECTED = "Notify: <start> Client connected at: <";
const char* const NO_TRAY = "AlertPane: <start> Não foi detectada uma bandeja neste sistema.";

class ProgramTest : public testing::Test {
protected:
    // service is declared before install, so the stub is already running when startService gives
    // install its port.
    ProgramTest() : service(upsservice::onBattery()), install({"127.0.0.1", startService()}) {}

    uint16_t startService()
    {
        service.startOnAnyPort();
        return static_cast<uint16_t>(service.port());
    }

    // A notifier started from the install directory; its output goes to
    // output-<n>.txt there.
    std::unique_ptr<ChildProcess> startNotifier()
    {
        ChildProcess::Options options;
        // Every child gets the same key setting, which is what lets a later notifier find one
        // already running.
        options.environment = {"QT_QPA_PLATFORM=offscreen", key.environment()};
        // started is raised before use, so the first notifier writes output-1.txt.
        options.outputFile = outputOf(++started);
        return std::make_unique<ChildProcess>(std::vector<std::string>{install.program()}, options);
    }

    std::string outputOf(int notifier) const { return install.file("output-" + std::to_string(notifier) + ".txt"); }

    std::string output(int notifier) const
    {
        std::ifstream file(outputOf(notifier));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    teststub::RestServiceStub service;
    NotifierInstall install;
    InstanceKey key;
    int started = 0;
};

TEST_F(ProgramTest, ASecondNotifierLeavesQuietlyAndAKilledOneIsReplaced)
{
    std::unique_ptr<ChildProcess> first = startNotifier();
    // On failure both the log and the first child's output are printed.
    ASSERT_TRUE(install.waitForLog(NO_TRAY, seconds(20))) << install.log() << output(1);
    EXPECT_EQ(install.countInLog(CONNECTED), 1);

    std::unique_ptr<ChildProcess> second = startNotifier();
    const std::optional<int> left = second->waitForExit(seconds(20));
    ASSERT_TRUE(left.has_value());
    // A second notifier must exit with status 1, print no prompt and add no connection, while the
    // first keeps running.
    EXPECT_TRUE(WIFEXITED(*left) && WEXITSTATUS(*left) == 1) << "wait status " << *left;
    EXPECT_EQ(output(2).find("prompt:"), std::string::npos) << output(2);
    EXPECT_EQ(install.countInLog(CONNECTED), 1);
    EXPECT_TRUE(first->isRunning());

    // SIGKILL leaves the first notifier no chance to clean up, yet a third must still start and
    // connect.
    first->kill(SIGKILL);
    ASSERT_TRUE(first->waitForExit(seconds(5)).has_value());
    std::unique_ptr<ChildProcess> third = startNotifier();
    // The third notifier's connection is the log's second connection line.
    EXPECT_TRUE(install.waitForLog(CONNECTED, seconds(20), 2)) << install.log() << output(3);
    EXPECT_TRUE(third->isRunning());
}

TEST_F(ProgramTest, ANotifierThatCannotReachTheServiceSaysWhyAndLeaves)
{
    // The stub is stopped before launch, so the notifier must print the connect error prompt, log
    // one error and exit with status 1.
    service.stop();
    std::unique_ptr<ChildProcess> notifier = startNotifier();
    const std::optional<int> left = notifier->waitForExit(seconds(30));
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(WIFEXITED(*left) && WEXITSTATUS(*left) == 1) << "wait status " << *left;
    EXPECT_NE(output(1).find("prompt: 3: Tarvello 8.10.0: Error executing libclient::connect()."), std::string::npos)
        << output(1);
    EXPECT_EQ(install.countInLog("Notify: <start> Error: "), 1) << install.log();
}

}  // namespace
