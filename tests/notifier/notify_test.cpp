/*
 * Tests the notifier engine's pieces: the message value that joins a balloon's two texts, the
 * status that says a balloon is on show, and Notify's queueing, logging and start/stop against a
 * stub REST service. QuietNotify turns the event and display hooks into no-ops and lets a test
 * inject the next tick's messages, so updateNotifyStatus can be driven directly. NotifyTest starts
 * the stub on a free port first and then writes an install pointing at that port, so each Notify
 * built from install.path() finds a reachable service.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <deque>
#include <string>
#include <vector>

#include "fixtures/notifier_install.h"
#include "fixtures/ups_service.h"
#include "notifier/notify.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "support/fixture_library.h"

namespace {

using tarvello::NotifyMessage;

TEST(NotifyMessage, TheBalloonBodyJoinsTheTwoTextsWithALineBreak)
{
    // Pairs a message with its expected body and the two presence flags, which follow from whether
    // its second and third texts are empty.
    struct Case {
        NotifyMessage message;
        std::string body;
        bool hasMessage;
        bool hasShutdown;
    };
    // The four cases cover both texts, only the second, only the third, and neither. A "\n" is
    // inserted only when both are non-empty: the first case gives the second text, "\n", then the
    // third text with its own "\r\n" kept.
    const Case cases[] = {
        {{"UPS (A)", "Modo Bateria", "O desligamento foi iniciado.\r\n"},
         "Modo Bateria\nO desligamento foi iniciado.\r\n",
         true,
         true},
        {{"UPS (A)", "Modo Bateria", ""}, "Modo Bateria", true, false},
        {{"UPS (A)", "", "O desligamento foi cancelado.\r\n"}, "O desligamento foi cancelado.\r\n", false, true},
        {{"UPS (A)", "", ""}, "", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.message.getMessage(), c.body);
        EXPECT_EQ(c.message.hasMessage(), c.hasMessage);
        EXPECT_EQ(c.message.hasShutdown(), c.hasShutdown);
    }
}

TEST(NotifyMessageStatus, ABalloonIsOnShowForItsDuration)
{
    tarvello::NotifyMessageStatus status;
    EXPECT_FALSE(status.isActive());
    // A 60 s duration is still running at the next update and clear ends it at once; a zero
    // duration is already over by the first update.
    status.start(60000);
    status.update();
    EXPECT_TRUE(status.isActive());
    status.clear();
    EXPECT_FALSE(status.isActive());
    status.start(0);
    status.update();
    EXPECT_FALSE(status.isActive());
}

// The engine with nothing to show; a test may put the messages of the next
// tick in its place.
class QuietNotify : public tarvello::Notify {
public:
    using Notify::Notify;
    using Notify::messageQueue;

    // With nothing injected the base engine supplies the messages. Otherwise std::exchange hands
    // over the injected ones and leaves next empty, so each injection serves exactly one tick.
    std::vector<NotifyMessage> getNotifyMessages() override
    {
        return next.empty() ? Notify::getNotifyMessages() : std::exchange(next, {});
    }
    // The hooks a tick may reach do nothing, so no event handling or balloon display happens in
    // these tests.
    void noBatteryEvent(const char*, const char*) override {}
    void lessBatteryEvent(const char*, const char*) override {}
    void moreBatteryEvent(const char*, const char*) override {}
    void shutdownEvent(const char*, const char*, tarvello::ShutdownCause, long, const char*) override {}
    void showMessage(const char*) override {}

    std::vector<NotifyMessage> next;
};

// Renders the queue as "name: body" strings in queue order, so a test can compare it with a plain
// list.
std::vector<std::string> queued(QuietNotify& notify)
{
    std::vector<std::string> bodies;
    for (const NotifyMessage& message : notify.messageQueue())
        bodies.push_back(message.name() + ": " + message.getMessage());
    return bodies;
}

class NotifyTest : public testing::Test {
protected:
    // Members are built in declaration order, so service exists before install's initializer calls
    // startService and hands install the port the stub actually bound.
    NotifyTest() : service(upsservice::onBattery()), install({"127.0.0.1", startService()}) {}

    uint16_t startService()
    {
        // The port is only known once the stub has bound a free one.
        service.startOnAnyPort();
        return static_cast<uint16_t>(service.port());
    }

    teststub::RestServiceStub service;
    NotifierInstall install;
};

TEST_F(NotifyTest, OnlyMessagesWithSomethingToSayAreQueuedInTheirOrder)
{
    QuietNotify notify(install.path());
    // B has both texts empty and must be dropped, while A and C stay. D, from the second tick, is
    // appended after them, so the queue keeps arrival order across ticks.
    notify.next = {{"A", "Modo Bateria", ""}, {"B", "", ""}, {"C", "", "O desligamento foi cancelado.\r\n"}};
    notify.updateNotifyStatus();
    notify.next = {{"D", "Bateria Baixa", ""}};
    notify.updateNotifyStatus();
    EXPECT_EQ(queued(notify), (std::vector<std::string>{"A: Modo Bateria", "C: O desligamento foi cancelado.\r\n",
                                                        "D: Bateria Baixa"}));
}

TEST_F(NotifyTest, MakesItsLogFolderAndLogsThereAtFatalLevelUntilStarted)
{
    // Removing the log folder first shows that the constructor creates it.
    QDir(QString::fromStdString(install.path())).rmdir("log");
    QuietNotify notify(install.path());
    EXPECT_EQ(notify.getLogPath(), install.file("log/"));
    EXPECT_TRUE(QDir(QString::fromStdString(install.file("log"))).exists());
    // Before start only fatal lines reach the log, so the error line must be absent and the fatal
    // line must appear once under the logger's name in braces.
    notify.logger()->error("not written");
    notify.logger()->fatal("written");
    EXPECT_EQ(install.countInLog("{alertpane} written"), 1);
    EXPECT_EQ(install.countInLog("not written"), 0);
}

TEST_F(NotifyTest, StartedItReadsTheServicesDevicesThroughTheClientLibrary)
{
    QuietNotify notify(install.path());
    // Before start no client is connected, so the base engine yields no messages.
    EXPECT_TRUE(notify.getNotifyMessages().empty());
    notify.start();
    ASSERT_TRUE(notify.isRunning());
    EXPECT_EQ(install.countInLog("Notify: <start> Client connected at: <http://127.0.0.1:" +
                                 std::to_string(service.port()) + ">"),
              1);
    // One tick after start reads the stub's device and queues its first balloon under the device
    // title.
    notify.updateNotifyStatus();
    EXPECT_EQ(queued(notify),
              std::vector<std::string>{std::string(upsservice::DEVICE_TITLE) + ": " + upsservice::FIRST_BALLOON});

    notify.stop();
    EXPECT_FALSE(notify.isRunning());
    // stop empties the queue, logs the disconnect and leaves the client library no longer mapped
    // into the process.
    EXPECT_TRUE(queued(notify).empty());
    EXPECT_EQ(install.countInLog("Notify: <stop> Client disconnected"), 1);
    EXPECT_FALSE(isMapped(install.file("client.so")));
}

TEST_F(NotifyTest, WhileRunningTheClientLibrarysLoggersWriteAndAfterwardsItsOwnAgain)
{
    // The process-wide logger registered under the notifier's name before any start.
    qel::Logger* own = qel::Logger::getLogger("alertpane");
    {
        QuietNotify notify(install.path());
        notify.start();
        // While running, that name resolves to a different logger at trace level writing in the
        // install's log folder. The client's own logger writes client.log there.
        qel::Logger* inUse = notify.logger();
        EXPECT_NE(inUse, own);
        EXPECT_EQ(qel::Logger::getLogger("alertpane"), inUse);
        EXPECT_EQ(inUse->getConfig().level, qel::LOG_LEVEL_TRACE);
        EXPECT_EQ(inUse->getConfig().file, install.file("log/alertpane.log"));
        EXPECT_EQ(qel::Logger::getLogger("telvaclient")->getConfig().file, install.file("log/client.log"));
        // After stop, the original logger is registered again and notify.logger returns it.
        notify.stop();
        EXPECT_EQ(notify.logger(), own);
        EXPECT_EQ(qel::Logger::getLogger("alertpane"), own);
        EXPECT_EQ(own->getConfig().level, qel::LOG_LEVEL_TRACE);
        // A later start runs the whole sequence again.
        notify.start();
        EXPECT_TRUE(notify.isRunning());
    }
    // Leaving the scope destroys a notifier that is still running, and the original logger must be
    // back afterwards. Two connection lines show that the second start ran the full sequence.
    EXPECT_EQ(qel::Logger::getLogger("alertpane"), own);
    EXPECT_EQ(install.countInLog("Notify: <start> Client connected"), 2);
}

TEST_F(NotifyTest, AStartThatCannotReachTheServiceFailsLoggedAndLeavesNothingLoaded)
{
    // The port is kept, the stub is stopped and the config is rewritten to that now closed port,
    // so connecting must fail.
    const uint16_t gone = static_cast<uint16_t>(service.port());
    service.stop();
    NotifierInstall::writeClientConfig(install.path(), {"127.0.0.1", gone});
    QuietNotify notify(install.path());
    // A failed start throws, logs one fatal error line and leaves the client library unloaded.
    EXPECT_THROW(notify.start(), qel::Exception);
    EXPECT_FALSE(notify.isRunning());
    EXPECT_EQ(install.countInLog("[FATAL] {alertpane} Notify: <start> Error: "), 1) << install.log();
    EXPECT_FALSE(isMapped(install.file("client.so")));
}

}  // namespace
