#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/instance_key.h"
#include "fixtures/notifier_install.h"
#include "fixtures/ups_service.h"
#include "support/desktop.h"
#include "support/wait_until.h"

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

    // Waits for the balloon's trace line in the notifier's log and for its
    // icon in the tray, then keeps a screenshot as artefacts/<name>.png.
    void expectBalloonInTray(const NotifierInstall& install, const std::string& name)
    {
        const std::string line = balloonLine(upsservice::DEVICE_TITLE, upsservice::FIRST_BALLOON);
        EXPECT_TRUE(install.waitForLog(line, seconds(30))) << install.log();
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

    expectBalloonInTray(install, "tray_balloon");
    EXPECT_EQ(install.countInLog("Não foi detectada uma bandeja"), 0);
    EXPECT_TRUE(notifier->isRunning());
}

}  // namespace
