// tavsvc: the service daemon. Hosts the device engine and publishes it as the
// REST interface and web page.
//   tavsvc [--nodaemon]
#include "daemon/daemonentry.h"
#include "qel/appguard.h"
#include "service/tavservice.h"

int main(int argc, char** argv)
{
    tarvello::TavService service;
    return tarvello::runDaemon(service, argc, argv, tarvello::TAVSVC_DAEMON);
}
