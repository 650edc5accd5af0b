/*
 * Checks that StockNotificationDaemon::end kills a process only when it both carries the stock
 * daemon's process name and owns the notification service on the session bus. The fixture copies a
 * fake daemon binary under a chosen name into a temporary directory and launches it with or
 * without --own. For an owning copy, it waits until the bus reports that copy's pid as the owner.
 * Each test calls end and then checks its return value, how the owner exited, which processes
 * still run and whether anyone still owns the service.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>

#include "notifier/notificationdaemon.h"
#include "support/desktop.h"
#include "support/wait_until.h"

// Runs on a session bus of its own (dbus-run-session), with stand-ins for
// notification daemons started under the names a test gives them.
namespace {

using desktop::ChildProcess;
using std::chrono::seconds;
using tarvello::StockNotificationDaemon;

class NotificationDaemonTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without this variable the tests would reach the user's own session bus, so they stop
        // here instead.
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        ASSERT_TRUE(bus.isConnected());
    }

    // A stand-in daemon running under `name`; `owning` makes it take the
    // notification service, which the start waits for.
    std::unique_ptr<ChildProcess> daemon(const std::string& name, bool owning)
    {
        const QString path = dir.filePath(QString::fromStdString(name));
        if (!QFile::exists(path)) {
            EXPECT_TRUE(QFile::copy(FAKE_NOTIFICATION_DAEMON, path));
        }
        std::vector<std::string> argv{path.toStdString()};
        if (owning)
            argv.push_back("--own");
        auto process = std::make_unique<ChildProcess>(argv, ChildProcess::Options{});
        // Waiting until the bus names this pid as owner makes the ownership settled before a test
        // calls end, which could otherwise find no owner yet.
        if (owning) {
            EXPECT_TRUE(waitUntil([&] { return ownerPid() == process->pid(); }, seconds(10)));
        }
        return process;
    }

    pid_t ownerPid()
    {
        // Asks the bus daemon for the pid of the service's current owner; an invalid reply means
        // nobody owns it and is mapped to -1, which no process has.
        const QDBusReply<uint> owner = bus.interface()->servicePid(StockNotificationDaemon::SERVICE);
        return owner.isValid() ? static_cast<pid_t>(owner.value()) : -1;
    }

    static bool killed(ChildProcess& process)
    {
        // Waits at most 5 s; a process still running, one that exited normally, or one ended by
        // another signal all count as not killed.
        const std::optional<int> status = process.waitForExit(seconds(5));
        return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    QTemporaryDir dir;
};

// Two processes share the stock name but only one owns the service: only that one may die by
// SIGKILL, and afterwards the service must have no owner.
TEST_F(NotificationDaemonTest, OnlyTheStockDaemonOwningTheServiceEnds)
{
    std::unique_ptr<ChildProcess> bystander = daemon(StockNotificationDaemon::PROCESS_NAME, false);
    std::unique_ptr<ChildProcess> owner = daemon(StockNotificationDaemon::PROCESS_NAME, true);

    EXPECT_TRUE(StockNotificationDaemon(bus).end());
    EXPECT_TRUE(killed(*owner));
    EXPECT_TRUE(bystander->isRunning());
    EXPECT_TRUE(waitUntil([&] { return ownerPid() == -1; }, seconds(5)));
}

// The stock-named process runs but the owner has another name, so end must return false and leave
// both running.
TEST_F(NotificationDaemonTest, AnotherDaemonOwningTheServiceStays)
{
    std::unique_ptr<ChildProcess> stock = daemon(StockNotificationDaemon::PROCESS_NAME, false);
    std::unique_ptr<ChildProcess> other = daemon("dunst", true);

    EXPECT_FALSE(StockNotificationDaemon(bus).end());
    EXPECT_TRUE(other->isRunning());
    EXPECT_TRUE(stock->isRunning());
}

TEST_F(NotificationDaemonTest, NothingEndsWhileNobodyOwnsTheService)
{
    std::unique_ptr<ChildProcess> stock = daemon(StockNotificationDaemon::PROCESS_NAME, false);
    ASSERT_EQ(ownerPid(), -1);
    EXPECT_FALSE(StockNotificationDaemon(bus).end());
    EXPECT_TRUE(stock->isRunning());
}

TEST(StockNotificationDaemonWithoutABus, EndsNothing)
{
    // A connection made only by name is never connected; end must report false rather than end
    // anything.
    EXPECT_FALSE(StockNotificationDaemon(QDBusConnection("not connected")).end());
}

}  // namespace
