// nimsvc, the cloud connector: the daemon entry around one CloudService.
#include "cloud/cloudservice.h"
#include "daemon/daemonentry.h"
#include "qel/appguard.h"

namespace {

// Built during static initialisation, so its logger is ready before main.
tarvello::CloudService svc;

}  // namespace

int main(int argc, char** argv)
{
    svc.logToTerminal(tarvello::runsInForeground(argc, argv));
    return tarvello::runDaemon(svc, argc, argv, tarvello::NIMSVC_DAEMON);
}
