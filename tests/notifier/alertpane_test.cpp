/*
 * Tests AlertPane through TestPane. TestPane is fed each tick's messages from the test and records
 * web pages and daemon endings instead of running them, while RecordingPrompt records every
 * message box and answers it with its default button. The fixture starts a stub REST service for a
 * device on battery, writes an install whose client config points at it, and then builds the pane
 * on that install. The tests cover the tray icon and menu, start without a tray, one balloon per
 * tick with queuing while a balloon shows, the text of boxes for battery events, and the web page
 * the menu opens.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <string>
#include <vector>

#include "fixtures/notifier_install.h"
#include "fixtures/ups_service.h"
#include "notifier/alertpane.h"
#include "notifier/program.h"
#include "notifier/prompt.h"

// The tray front end in this process, on Qt's offscreen platform: there is no
// system tray, and every message box goes to a prompt that records it.
namespace {

using tarvello::AlertPane;
using tarvello::NotifyMessage;

const char* const TITLE = "Tarvello 8.10.0";
const char* const NOT_VISIBLE = "Parece que a bandeja neste sistema não está visivel.";

// One recorded call to ask, with its strings turned into std::string.
struct Box {
    QMessageBox::Icon icon;
    std::string title;
    std::string text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

class RecordingPrompt : public tarvello::Prompt {
public:
    // Returns the default button, so each question is answered without blocking the test.
    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override
    {
        boxes.push_back({icon, title.toStdString(), text.toStdString(), buttons, defaultButton});
        // Shares the journal with the "daemon ended" entries, so tests can check the order of the
        // two.
        journal.push_back("box: " + text.toStdString());
        return defaultButton;
    }

    std::vector<Box> boxes;
    // Boxes and what the front end asked of the desktop, in order.
    std::vector<std::string> journal;
};

// The front end with the desktop's programs recorded instead of run, and the
// messages of each tick put in by the test.
class TestPane : public AlertPane {
public:
    TestPane(RecordingPrompt& prompt, const std::string& installDir) : AlertPane(prompt, installDir), fPrompt(prompt)
    {
    }

    // std::exchange hands out the queued messages once and leaves next empty, so later ticks get
    // nothing until the test fills it again.
    std::vector<NotifyMessage> getNotifyMessages() override { return std::exchange(next, {}); }

    std::vector<NotifyMessage> next;
    std::vector<std::string> openedPages;

protected:
    // Records the address instead of opening a browser.
    void openWebPage(const std::string& address) override { openedPages.push_back(address); }
    // Records the call and reports success, without touching any real process.
    bool endStockNotificationDaemon() override
    {
        fPrompt.journal.push_back("daemon ended");
        return true;
    }

private:
    RecordingPrompt& fPrompt;
};

class AlertPaneTest : public testing::Test {
protected:
    // The members are built in declaration order. The service starts before install, which needs
    // its port, and pane comes last because it reads install.path() and uses prompt.
    AlertPaneTest()
        : service(upsservice::onBattery()), install({"127.0.0.1", startService(), 1}), pane(prompt, install.path())
    {
    }

    uint16_t startService()
    {
        service.startOnAnyPort();
        return static_cast<uint16_t>(service.port());
    }

    // A tick once the shortest balloon is over.
    void tickLater()
    {
        // 5 ms is enough for a 1 ms balloon to end, so the next tick finds no balloon on show.
        QThread::msleep(5);
        pane.onTimer();
    }

    // Matches the exact text, & mnemonic included, among the pane's child actions. Returns nullptr
    // when no action matches.
    QAction* action(const char* text)
    {
        for (QAction* candidate : pane.findChildren<QAction*>()) {
            if (candidate->text() == QString::fromUtf8(text))
                return candidate;
        }
        return nullptr;
    }

    teststub::RestServiceStub service;
    NotifierInstall install;
    RecordingPrompt prompt;
    TestPane pane;
};

// The program's unit holds the GUI application it made as the process's
// application, not the core one the loading made and it deleted.
TEST(NotifierProgramTest, TheProgramHoldsItsOwnApplication)
{
    // Runs without the fixture, so it only checks the process-wide application.
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_EQ(tarvello::programApplication(), QCoreApplication::instance());
}

// Building the pane shows no box. The menu has the title entry, a separator and an exit entry, and
// only the separator has no icon.
TEST_F(AlertPaneTest, TheIconsAndTheMenuComeFromTheCompiledInImages)
{
    EXPECT_TRUE(prompt.boxes.empty());
    QSystemTrayIcon* icon = pane.findChild<QSystemTrayIcon*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->icon().isNull());
    EXPECT_EQ(icon->toolTip().toStdString(), TITLE);
    ASSERT_NE(icon->contextMenu(), nullptr);
    std::vector<std::string> entries;
    for (QAction* entry : icon->contextMenu()->actions())
        entries.push_back(entry->isSeparator() ? "-" : entry->text().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"&Tarvello 8.10.0", "-", "Sai&r"}));
    for (QAction* entry : icon->contextMenu()->actions())
        EXPECT_EQ(entry->icon().isNull(), entry->isSeparator());
}

TEST_F(AlertPaneTest, WithoutATrayItRunsOnSilentlyWithNoTickAndNoIcon)
{
    // The offscreen platform has no tray. start logs one error but still counts as running, while
    // the timer stays stopped and the icon hidden.
    pane.start();
    EXPECT_TRUE(pane.isRunning());
    EXPECT_EQ(install.countInLog("[ERROR] {alertpane} AlertPane: <start> Não foi detectada uma bandeja neste sistema."),
              1)
        << install.log();
    EXPECT_FALSE(pane.findChild<QTimer*>()->isActive());
    EXPECT_FALSE(pane.findChild<QSystemTrayIcon*>()->isVisible());
    EXPECT_TRUE(prompt.boxes.empty());
    pane.stop();
    EXPECT_FALSE(pane.isRunning());
}

TEST_F(AlertPaneTest, EachTickShowsTheOldestMessageOnceNoBalloonIsOnShow)
{
    pane.start();
    // Three messages queued at once. (B) has no text, so three ticks show only (A) and (C), oldest
    // first.
    pane.next = {{"UPS (A)", "Modo Bateria", ""}, {"UPS (B)", "", ""}, {"UPS (C)", "Bateria Baixa", "Shut\r\n"}};
    tickLater();
    tickLater();
    tickLater();
    // Only right before a balloon is the stock daemon ended.
    EXPECT_EQ(prompt.journal, (std::vector<std::string>{"daemon ended", std::string("box: ") + NOT_VISIBLE,
                                                        "daemon ended", std::string("box: ") + NOT_VISIBLE}));
    // The log line is checked whole for (A).
    EXPECT_EQ(install.countInLog("AlertPane: <showMessage> Show Message: title=\"UPS (A)\", msg=\"Modo Bateria\", "
                                 "icon=2, interval=1"),
              1)
        << install.log();
    // For (C) only a prefix is checked, because its shutdown text follows in the log.
    EXPECT_EQ(install.countInLog("AlertPane: <showMessage> Show Message: title=\"UPS (C)\", msg=\"Bateria Baixa"), 1);
}

TEST_F(AlertPaneTest, AQueueWaitsWhileABalloonIsOnShow)
{
    // Rewrites the client config with 60000 where the fixture used 1. The first balloon is then
    // still on show at the second onTimer, so (B) must wait: the journal holds one daemon end and
    // one box.
    NotifierInstall::writeClientConfig(install.path(), {"127.0.0.1", static_cast<uint16_t>(service.port()), 60000});
    pane.start();
    pane.next = {{"UPS (A)", "Modo Bateria", ""}, {"UPS (B)", "Bateria Baixa", ""}};
    pane.onTimer();
    pane.onTimer();
    EXPECT_EQ(prompt.journal, (std::vector<std::string>{"daemon ended", std::string("box: ") + NOT_VISIBLE}));
}

TEST_F(AlertPaneTest, BalloonsAndBoxesTellTheUserWhatTheyCannotShow)
{
    // Called without start. With no visible tray, the balloon turns into an Ok information box
    // that says so.
    pane.showMessage("Nobreak desligado");
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(prompt.boxes[0].title, TITLE);
    EXPECT_EQ(prompt.boxes[0].text, NOT_VISIBLE);
    EXPECT_EQ(prompt.boxes[0].buttons, QMessageBox::Ok);
}

TEST_F(AlertPaneTest, BatteryEventsAskInBoxes)
{
    // Four events, three boxes: shutdownEvent shows none here. Each text opens with "name (ID:
    // id)" and a newline.
    pane.noBatteryEvent("SIM1200001", "File server");
    pane.lessBatteryEvent("SIM1200001", "File server");
    pane.moreBatteryEvent("SIM1200001", "File server");
    pane.shutdownEvent("SIM1200001", "File server", tarvello::ShutdownCause::Manual, 30, "now");
    ASSERT_EQ(prompt.boxes.size(), 3u);
    const std::string device = "File server (ID: SIM1200001)\n";
    EXPECT_EQ(prompt.boxes[0].text,
              device + "Nenhuma bateria foi detectada.\nO nobreak ainda poderá operar desta forma, mas se comportará "
                       "como um estabilizador apenas.\nRecomenda-se desligar o nobreak e verificar as conexões de "
                       "bateria (interna ou externa).\nRealizar um shutdown manual agora?");
    EXPECT_EQ(prompt.boxes[1].text,
              device + "Bateria com capacidade reduzida (um módulo de expansão foi removido ou a vida útil está "
                       "comprometida).\nDeseja efetuar o procedimento de descarga completa agora?");
    EXPECT_EQ(prompt.boxes[2].text, device + "Foi detectado um aumento na capacidade da bateria (provavelmente um "
                                             "módulo de expansão foi adicionado).");
    // The first two boxes are Yes/No warnings that default to No. The third is an Ok information
    // box.
    for (int question = 0; question < 2; ++question) {
        EXPECT_EQ(prompt.boxes[question].icon, QMessageBox::Warning);
        EXPECT_EQ(prompt.boxes[question].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(prompt.boxes[question].defaultButton, QMessageBox::No);
    }
    EXPECT_EQ(prompt.boxes[2].icon, QMessageBox::Information);
    EXPECT_EQ(prompt.boxes[2].buttons, QMessageBox::Ok);
    for (const Box& box : prompt.boxes)
        EXPECT_EQ(box.title, TITLE);
}

TEST_F(AlertPaneTest, TheMenuOpensTheServicesWebPage)
{
    QAction* open = action("&Tarvello 8.10.0");
    ASSERT_NE(open, nullptr);
    // Before start, the menu opens the default address (localhost, port 4470). After start, it
    // uses the host and port the install was written with.
    open->trigger();
    pane.start();
    open->trigger();
    EXPECT_EQ(pane.openedPages,
              (std::vector<std::string>{"http://localhost:4470", "http://127.0.0.1:" + std::to_string(service.port())}));
}

TEST(WebPageAddress, ThePortIsLeftOutWhenItIsEightyForTheHostAlone)
{
    tarvello::AlertPaneConfig service;
    // A default AlertPaneConfig gives localhost on port 4470. Port 80 is left out of the address.
    EXPECT_EQ(tarvello::webPageAddress(service), "http://localhost:4470");
    service.webHost = "ups.example.org";
    service.webPort = 80;
    EXPECT_EQ(tarvello::webPageAddress(service), "http://ups.example.org");
}

}  // namespace
