#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/notifier_install.h"
#include "fixtures/ups_service.h"
#include "support/desktop.h"
#include "support/instance_key.h"
#include "support/wait_until.h"
#ifdef TAV_WITH_SERVICE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/sandbox.h"
#endif

// The notifier program on a virtual X server with a system tray (trayer) and
// a session bus of its own (dbus-run-session): its icon sits in the tray and
// the news of a UPS on battery comes as a balloon. A screenshot of the screen
// with the balloon is kept in the build tree.
namespace {

using desktop::ChildProcess;
using std::chrono::seconds;

// The balloon's trace line, up to the first line break of its text.
std::string balloonLine(const std::string& title, const std::string& text)
{
    return "AlertPane: <showMessage> Show Message: title=\"" + title + "\", msg=\"" + text.substr(0, text.find('\n'));
}

class TrayTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        display = std::make_unique<desktop::VirtualDisplay>();
        tray = std::make_unique<desktop::TrayHost>(*display);
    }

    // The notifier of `install` on the display, its output in output.txt there.
    std::unique_ptr<ChildProcess> startNotifier(const std::string& installDir)
    {
        ChildProcess::Options options;
        options.environment = {display->environment(), "QT_QPA_PLATFORM=xcb", key.environment()};
        options.outputFile = installDir + "output.txt";
        return std::make_unique<ChildProcess>(std::vector<std::string>{installDir + "alertpane"}, options);
    }

    // Checks that the notifier's icon sits in the tray and keeps a
    // screenshot of the screen as artefacts/<name>.png.
    void expectIconInTrayAndKeepScreenshot(const std::string& name)
    {
        desktop::XProbe probe(display->name());
        EXPECT_TRUE(waitUntil([&] { return probe.isEmbedded("alertpane", desktop::TrayHost::PROGRAM); }, seconds(10)));
        // Time for the balloon to be drawn.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QDir().mkpath(ARTEFACT_DIR);
        const std::string screenshot = std::string(ARTEFACT_DIR) + "/" + name + ".png";
        EXPECT_TRUE(probe.saveScreenshot(screenshot));
        EXPECT_GT(QFileInfo(QString::fromStdString(screenshot)).size(), 0);
    }

    InstanceKey key;
    std::unique_ptr<desktop::VirtualDisplay> display;
    std::unique_ptr<desktop::TrayHost> tray;
};

TEST_F(TrayTest, AUpsOnBatteryComesAsABalloonFromTheTrayIcon)
{
    teststub::RestServiceStub service(upsservice::onBattery());
    service.startOnAnyPort();
    NotifierInstall install({"127.0.0.1", static_cast<uint16_t>(service.port())});
    std::unique_ptr<ChildProcess> notifier = startNotifier(install.path());

    EXPECT_TRUE(install.waitForLog(balloonLine(upsservice::DEVICE_TITLE, upsservice::FIRST_BALLOON), seconds(30)))
        << install.log();
    expectIconInTrayAndKeepScreenshot("tray_balloon");
    EXPECT_EQ(install.countInLog("Não foi detectada uma bandeja"), 0);
    EXPECT_TRUE(notifier->isRunning());
}

#ifdef TAV_WITH_SERVICE
bool acceptsConnections(uint16_t port)
{
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return accepted;
}

// tavsvc of `install`, accepting connections, its output in
// service-output.txt there.
std::unique_ptr<ChildProcess> startService(const sandbox::InstallDir& install)
{
    ChildProcess::Options logged;
    logged.outputFile = install.file("service-output.txt");
    auto service = std::make_unique<ChildProcess>(std::vector<std::string>{install.file("tavsvc"), "--nodaemon"}, logged);
    EXPECT_TRUE(waitUntil([&] { return acceptsConnections(install.port()); }, seconds(30)));
    return service;
}

// The tray behind the real service on a simulated UPS, all staged from this
// build tree.
class TrayWithServiceTest : public TrayTest {
protected:
    TrayWithServiceTest() : ups(install) { ups.write({sandbox::SimulatedUps::device(upsservice::DEVICE_ID)}); }

    // The notifier of the install directory, connected to its service.
    std::unique_ptr<ChildProcess> startConnectedNotifier()
    {
        NotifierInstall::writeClientConfig(install.path(), {"127.0.0.1", install.port()});
        NotifierInstall::copyProgram(install.path());
        std::unique_ptr<ChildProcess> notifier = startNotifier(install.path());
        EXPECT_TRUE(waitUntil([&] { return connections() == 1; }, seconds(30))) << notifierLog();
        return notifier;
    }

    std::string notifierLog() const { return NotifierInstall::logOf(install.path()); }
    int connections() const { return countOf(notifierLog(), "Notify: <start> Client connected"); }

    // The mains fails, and the news comes as a balloon. The device's names
    // come from the service, so only the text is known.
    void expectBalloonWhenTheMainsFails()
    {
        ups.write({sandbox::SimulatedUps::device(upsservice::DEVICE_ID, R"("connected": 1, "opBattery": 1, "noVInput": 1)")});
        EXPECT_TRUE(waitUntil([&] { return notifierLog().find("\", msg=\"Modo Bateria") != std::string::npos; },
                              seconds(30)))
            << notifierLog();
    }

    static int countOf(const std::string& text, const std::string& part)
    {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    sandbox::InstallDir install;
    sandbox::SimulatedUps ups;
};

TEST_F(TrayWithServiceTest, AMainsFailureBehindTheServiceComesAsABalloon)
{
    const std::unique_ptr<ChildProcess> service = startService(install);
    const std::unique_ptr<ChildProcess> notifier = startConnectedNotifier();
    expectBalloonWhenTheMainsFails();
    expectIconInTrayAndKeepScreenshot("tray_mains_failure");
}

// The service stopped and started again: the notifier, not restarted and
// not connecting anew, shows the news of the new service.
TEST_F(TrayWithServiceTest, TheNotifierFollowsAServiceThatStartedAgain)
{
    std::unique_ptr<ChildProcess> service = startService(install);
    const std::unique_ptr<ChildProcess> notifier = startConnectedNotifier();
    service->stop();
    // More than one of the notifier's 3 s polls without a service.
    std::this_thread::sleep_for(seconds(4));
    ASSERT_TRUE(notifier->isRunning()) << notifierLog();
    service = startService(install);
    expectBalloonWhenTheMainsFails();
    EXPECT_TRUE(notifier->isRunning());
    EXPECT_EQ(connections(), 1) << notifierLog();
}
#endif

}  // namespace
