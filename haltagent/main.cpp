// The shutdown agent haltsvc.
#include "qel/appguard.h"
#include "qel/system.h"

#include "daemon/daemonentry.h"
#include "haltagent/shutservice.h"

namespace {

// Built during static initialisation, after the application object, so that
// its log is ready before main runs.
tarvello::ShutService svc;

}  // namespace

int main(int argc, char** argv)
{
    // The agent polls the service every few seconds and is never in a hurry:
    // each answer is read whole in one wake-up.
    qel::System::runAsBackgroundWork();
    svc.logToTerminal(tarvello::runsInForeground(argc, argv));
    return tarvello::runDaemon(svc, argc, argv, tarvello::HALTSVC_DAEMON);
}
