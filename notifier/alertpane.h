#pragma once

#include <QMessageBox>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>
#include <string>

#include "notifier/notify.h"

class QAction;
class QIcon;
class QMenu;
class QTimer;

namespace tarvello {

class Prompt;

// The window and message-box title of the notifier.
constexpr const char* ALERTPANE_TITLE = "Tarvello 8.10.0";

// The address of the service's web page: "http://" and the host, then ":"
// and the port unless it is 80.
std::string webPageAddress(const AlertPaneConfig& service);

// The notifier's system-tray front end: an icon with a menu that opens the
// service's web page or quits, and a 3 s tick that runs the engine and shows
// its queued messages as tray balloons, one at a time.
class AlertPane : public QObject, public Notify {
    Q_OBJECT

public:
    // Builds the icon, menu and timer for the notifier of `installDir` (see
    // Notify); nothing is shown before start. Message boxes go to `prompt`,
    // which must outlive the front end.
    AlertPane(Prompt& prompt, std::string installDir);
    ~AlertPane() override;

    // Shows the oldest queued message once no balloon is on show.
    virtual void updateMessage();
    void shutdownEvent(const char* id, const char* name, ShutdownCause cause, long counter,
                       const char* text) override;
    void noBatteryEvent(const char* id, const char* name) override;
    void lessBatteryEvent(const char* id, const char* name) override;
    void moreBatteryEvent(const char* id, const char* name) override;
    void showMessage(const char* text) override;
    // Shows a balloon for the configured interval and marks it on show.
    virtual void showMessage(const char* title, const char* text, QSystemTrayIcon::MessageIcon icon);
    virtual void showMessage(const char* title, const char* text, QSystemTrayIcon::MessageIcon icon,
                             unsigned long ms);
    // Starts the engine, then the tick and the icon when the desktop has a
    // tray; without one the notifier runs on silently.
    void start() override;
    void stop() override;
    int exec() override;

public Q_SLOTS:
    void onTimer();
    void launchClient();

protected:
    // Opens the address in the user's browser.
    virtual void openWebPage(const std::string& address);
    // Ends the desktop's stock notification daemon before a balloon shows;
    // true when one was ended.
    virtual bool endStockNotificationDaemon();

private:
    // Asks about a device's battery; the answer is not used.
    void askAboutBattery(QMessageBox::Icon icon, const char* id, const char* name, const char* text,
                         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton);

    Prompt& fPrompt;
    std::unique_ptr<QIcon> fAppIcon;
    QSystemTrayIcon* fTrayIcon;
    std::unique_ptr<QMenu> fTrayMenu;
    QAction* fQuitAction;
    QAction* fOpenAction;
    QTimer* fTimer;
};

}  // namespace tarvello
