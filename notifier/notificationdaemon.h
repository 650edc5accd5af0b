#pragma once

#include <QDBusConnection>

#include <string>

namespace tarvello {

// The desktop's stock notification daemon, which puts its own bubbles over
// the notifier's balloons. Only the process that owns the notification
// service on the user's session bus is ever ended, and only when it is that
// daemon and runs as this user: other users' daemons, other processes of the
// same name and other notification services are left alone.
class StockNotificationDaemon {
public:
    static constexpr const char* SERVICE = "org.freedesktop.Notifications";
    static constexpr const char* PROCESS_NAME = "notify-osd";

    explicit StockNotificationDaemon(QDBusConnection bus);

    // Kills the owner of the service when it is the stock daemon; true when
    // it was killed.
    bool end();

private:
    QDBusConnection fBus;
};

}  // namespace tarvello
