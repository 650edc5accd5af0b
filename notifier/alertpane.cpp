/*
 * Runs the tray notifier: an icon whose menu opens the web page or quits, and a timer that
 * refreshes the notify status every three seconds and shows the next queued message as a balloon.
 * Balloons go out one at a time, because messageStatus() starts with the configured interval after
 * each one and the queue waits while it is active. Battery events ask the user through Prompt, and
 * shutdown events show nothing. start() and stop() pair the timer and icon with Notify's own start
 * and stop, and the destructor calls stop().
 */
#include "notifier/alertpane.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <climits>

#include "notifier/notificationdaemon.h"
#include "notifier/prompt.h"
#include "qel/appguard.h"
#include "qel/process_unix.h"
#include "qel/system.h"

namespace tarvello {

namespace {

constexpr int TICK_INTERVAL_MS = 3000;
// Time for a killed notification daemon to leave the bus before a balloon.
constexpr unsigned long DAEMON_EXIT_PAUSE_MS = 100;
// webPageAddress leaves this port out of the address.
constexpr uint32_t PLAIN_HTTP_PORT = 80;
const char* const APP_ICON = ":/images/alertpane.svg";
const char* const QUIT_ICON = ":/images/quit.svg";
const char* const OPEN_TEXT = "&Tarvello 8.10.0";
const char* const QUIT_TEXT = "Sai&r";

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QString title()
{
    return text(ALERTPANE_TITLE);
}

// Turns a null text into "<empty>" for logs and dialogs.
std::string shown(const char* text)
{
    return text ? text : "<empty>";
}

}  // namespace

std::string webPageAddress(const AlertPaneConfig& service)
{
    std::string address = "http://" + service.webHost;
    if (service.webPort != PLAIN_HTTP_PORT)
        address += ":" + std::to_string(service.webPort);
    return address;
}

AlertPane::AlertPane(Prompt& prompt, std::string installDir)
    : QObject(nullptr), Notify(std::move(installDir)), fPrompt(prompt)
{
    // Added before the icons below are loaded, so plugins shipped in the executable's "plugins"
    // directory can be found for them.
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + "/plugins");

    fAppIcon = std::make_unique<QIcon>(text(APP_ICON));
    // A missing icon only warns. The pane goes on with a null icon.
    if (fAppIcon->isNull())
        fPrompt.tell(QMessageBox::Warning, title(), text("Ícone <Tarvello> não encontrado nos recursos!"));
    // The actions and, below, the tray icon and timer are parented to this object, so Qt deletes
    // them with it. The parentless menu is held by fTrayMenu instead.
    fOpenAction = new QAction(*fAppIcon, text(OPEN_TEXT), this);
    connect(fOpenAction, &QAction::triggered, this, &AlertPane::launchClient);

    const QIcon quitIcon(text(QUIT_ICON));
    if (quitIcon.isNull())
        fPrompt.tell(QMessageBox::Warning, title(), text("Ícone <Sair> não encontrado nos recursos!"));
    fQuitAction = new QAction(quitIcon, text(QUIT_TEXT), this);
    connect(fQuitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    fTrayMenu = std::make_unique<QMenu>();
    fTrayMenu->addAction(fOpenAction);
    fTrayMenu->addSeparator();
    fTrayMenu->addAction(fQuitAction);

    fTrayIcon = new QSystemTrayIcon(*fAppIcon, this);
    // The tray icon is given only a pointer, so the menu must outlive it, which fTrayMenu's
    // ownership ensures.
    fTrayIcon->setContextMenu(fTrayMenu.get());
    fTrayIcon->setToolTip(tr("Tarvello 8.10.0"));

    // The timer is started only in start(), and only when a system tray exists.
    fTimer = new QTimer(this);
    connect(fTimer, &QTimer::timeout, this, &AlertPane::onTimer);
}

AlertPane::~AlertPane()
{
    stop();
}

void AlertPane::updateMessage()
{
    // The status is updated first so an interval that has just run out frees the queue in this
    // same tick.
    messageStatus().update();
    if (messageStatus().isActive() || messageQueue().empty())
        return;
    // The front message is copied because it is popped only after the balloon is shown.
    const NotifyMessage message = messageQueue().front();
    // The pause runs only when end() reports true.
    if (endStockNotificationDaemon())
        qel::System::delay(DAEMON_EXIT_PAUSE_MS);
    try {
        showMessage(message.name().c_str(), message.getMessage().c_str(), QSystemTrayIcon::Warning);
    } catch (...) {
        // A balloon that cannot be shown is dropped; the queue goes on.
    }
    // The message is popped even when showing it threw, so one bad message is never retried.
    messageQueue().pop_front();
}

void AlertPane::shutdownEvent(const char*, const char*, ShutdownCause, long, const char*) {}

void AlertPane::noBatteryEvent(const char* id, const char* name)
{
    // The text opens with ")" to close the "(ID: " that askAboutBattery puts before it. Name "UPS"
    // and id "7" give "UPS (ID: 7)" followed by the message.
    askAboutBattery(QMessageBox::Warning, id, name,
                    ")\nNenhuma bateria foi detectada.\nO nobreak ainda poderá operar desta forma, mas se "
                    "comportará como um estabilizador apenas.\nRecomenda-se desligar o nobreak e verificar as "
                    "conexões de bateria (interna ou externa).\nRealizar um shutdown manual agora?",
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

void AlertPane::lessBatteryEvent(const char* id, const char* name)
{
    askAboutBattery(QMessageBox::Warning, id, name,
                    ")\nBateria com capacidade reduzida (um módulo de expansão foi removido ou a vida útil está "
                    "comprometida).\nDeseja efetuar o procedimento de descarga completa agora?",
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

void AlertPane::moreBatteryEvent(const char* id, const char* name)
{
    askAboutBattery(QMessageBox::Information, id, name,
                    ")\nFoi detectado um aumento na capacidade da bateria (provavelmente um módulo de expansão "
                    "foi adicionado).",
                    QMessageBox::Ok, QMessageBox::Ok);
}

void AlertPane::showMessage(const char* text)
{
    showMessage(ALERTPANE_TITLE, text, QSystemTrayIcon::Warning);
}

void AlertPane::showMessage(const char* title, const char* text, QSystemTrayIcon::MessageIcon icon)
{
    // One configured interval sets both how long the balloon stays and how long the next message
    // waits.
    const uint64_t interval = clientConfig().alertPane.messageInterval;
    showMessage(title, text, icon, static_cast<unsigned long>(interval));
    messageStatus().start(interval);
}

void AlertPane::showMessage(const char* title, const char* text, QSystemTrayIcon::MessageIcon icon,
                            unsigned long ms)
{
    logger()->trace("AlertPane: <showMessage> Show Message: title=\"" + shown(title) + "\", msg=\"" + shown(text) +
                    "\", icon=" + std::to_string(icon) + ", interval=" + std::to_string(ms));
    // With no visible tray or no message support a dialog is shown instead. The caller still
    // starts messageStatus(), so the queue waits the same interval.
    if (!fTrayIcon->isVisible()) {
        fPrompt.tell(QMessageBox::Information, tarvello::title(),
                     tarvello::text("Parece que a bandeja neste sistema não está visivel."));
    } else if (!QSystemTrayIcon::supportsMessages()) {
        fPrompt.tell(QMessageBox::Information, tarvello::title(),
                     tarvello::text("Parece que a bandeja neste sistema não suporta mensagens."));
    } else {
        // The duration is clamped to INT_MAX because Qt takes an int.
        fTrayIcon->showMessage(tarvello::text(title), tarvello::text(text), icon,
                               static_cast<int>(std::min<unsigned long>(ms, INT_MAX)));
    }
}

void AlertPane::start()
{
    // The isRunning() guard makes repeated calls harmless, and the same holds in stop().
    if (isRunning())
        return;
    Notify::start();
    // Without a tray the timer never starts, so queued messages are never shown.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        fTimer->start(TICK_INTERVAL_MS);
        fTrayIcon->show();
    } else {
        // The notifier runs on, but can show nothing: an error, not the end.
        logger()->error("AlertPane: <start> Não foi detectada uma bandeja neste sistema.");
    }
}

void AlertPane::stop()
{
    if (!isRunning())
        return;
    // The icon and timer stop before Notify::stop(), so no tick runs against a stopped Notify.
    fTrayIcon->hide();
    fTimer->stop();
    Notify::stop();
}

int AlertPane::exec()
{
    // Blocks in Qt's event loop until the quit action ends it.
    return QApplication::exec();
}

void AlertPane::onTimer()
{
    updateNotifyStatus();
    updateMessage();
}

void AlertPane::launchClient()
{
    openWebPage(webPageAddress(clientConfig().alertPane));
}

void AlertPane::openWebPage(const std::string& address)
{
    // The address comes from the configuration: it goes to xdg-open as one
    // argument, never through a shell.
    const std::string opener = qel::systemProgramPath("xdg-open");
    // Fails and logs when xdg-open is not found or cannot be started detached.
    if (opener.empty() ||
        !QProcess::startDetached(QString::fromStdString(opener), {QString::fromStdString(address)})) {
        logger()->error("AlertPane: <launchClient> Cannot open <" + address + ">: xdg-open did not start");
    }
}

bool AlertPane::endStockNotificationDaemon()
{
    // A temporary object on the session bus, and end()'s result decides whether updateMessage
    // pauses.
    return StockNotificationDaemon(QDBusConnection::sessionBus()).end();
}

void AlertPane::askAboutBattery(QMessageBox::Icon icon, const char* id, const char* name, const char* text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // Null name or id show as "<empty>".
    const std::string body = shown(name) + " (ID: " + shown(id) + text;
    fPrompt.ask(icon, title(), tarvello::text(body.c_str()), buttons, defaultButton);
}

}  // namespace tarvello
