#include "notifier/program.h"

#include <QTimer>

#include "model/tavconfig.h"
#include "notifier/alertpane.h"
#include "notifier/prompt.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/singleinstance.h"
#include "qel/startupmemory.h"

// Outside any namespace, as Qt's resource initialiser must be named.
static void initialiseImages()
{
    Q_INIT_RESOURCE(alertpane);
}

namespace tarvello {

void registerResources()
{
    initialiseImages();
}

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv)
{
    delete QCoreApplication::instance();
    auto application = std::make_unique<QApplication>(argc, argv);
    application->setQuitOnLastWindowClosed(false);
    // The guard's pointer in this unit named the object just deleted.
    qel::QT_CORE_APP = application.get();
    return application;
}

QCoreApplication* programApplication()
{
    return qel::QT_CORE_APP;
}

int runAlertPane(int& argc, char** argv, const ProgramSetup& setup)
{
    registerResources();
    const std::unique_ptr<QApplication> application = makeApplication(argc, argv);
    // Declared in this order so that the key is given up first, then the
    // engine stops, then the application goes.
    AlertPane pane(setup.prompt, setup.installDir.empty() ? TavConfig::getTarvelloPath() : setup.installDir);
    qel::SingleInstance guard(setup.instanceKey);
    if (!guard.tryToRun())
        return 1;
    try {
        pane.start();
    } catch (const qel::Exception& e) {
        setup.prompt.tell(QMessageBox::Critical, QString::fromUtf8(ALERTPANE_TITLE),
                          QString::fromStdString(e.getMessage()));
        return 1;
    }
    QTimer::singleShot(qel::START_UP_SETTLES, [] { qel::releaseStartupMemory(); });
    return pane.exec();
}

}  // namespace tarvello
