#pragma once

#include <string>

#include "qel/logger.h"

// The program entry shared by the three daemons: detach, take the pid lock
// file, start the service, and stop it cleanly on SIGTERM or SIGINT.
namespace tarvello {

// What sets one daemon apart: its name, which is also its lock file's in
// the lock folder, and the prefix of its messages.
struct DaemonIdentity {
    std::string name;
    std::string messagePrefix;
};

extern const DaemonIdentity TAVSVC_DAEMON;
extern const DaemonIdentity NIMSVC_DAEMON;
extern const DaemonIdentity HALTSVC_DAEMON;

// What the entry needs of a daemon's service object.
class DaemonService {
public:
    virtual ~DaemonService();
    // Fails with a qel::Exception.
    virtual void start() = 0;
    // Returns the exit code once the service no longer runs.
    virtual int exec() = 0;
    // Nothing when the service is not running.
    virtual void stop() = 0;
    virtual qel::Logger* logger() = 0;
};

// The entry's view of a service class that has those four operations.
template <class Service>
class DaemonServiceOf : public DaemonService {
public:
    explicit DaemonServiceOf(Service& service) : fService(service) {}
    void start() override { fService.start(); }
    int exec() override { return fService.exec(); }
    void stop() override { fService.stop(); }
    qel::Logger* logger() override { return fService.logger(); }

private:
    Service& fService;
};

// Whether the command line asks the daemon to stay in the foreground: its
// first argument is "--nodaemon" (any case).
bool runsInForeground(int argc, char** argv);

// The folder of the daemons' lock files for this process's effective user:
// /run/tarvello for root, else the user's own folder of this system
// (~/.tarvello).
std::string daemonLockFolder();

// The whole life of a daemon; main returns its result.
//
// The working directory becomes the install directory. Unless it runs in
// the foreground (runsInForeground), the process takes the lock file
// `<lockFolder>/<name>` (PidLockFile) before it detaches, so whoever started
// it sees the outcome in its status: a second instance leaves the first
// alone and exits 0, saying "another <name> runs, pid N" at WARNING; a lock
// folder or file that is not fit ends the program with 1 and a FATAL line.
// Both lines go to the log, whatever level the service has set so far, and
// to standard error. Then it forks unless init is its parent; the parent
// writes the child's pid into the lock file and exits 0, and the child, which
// holds the lock from then on, ignores the job-control signals.
//
// Then the service starts (a failure is logged and gives 1) and runs until
// SIGTERM or SIGINT; the signal only wakes the main thread, which stops the
// service and returns what exec() returns. A second SIGINT while the service
// stops ends the program at once.
int runDaemon(DaemonService& service, int argc, char** argv, const DaemonIdentity& identity,
              const std::string& lockFolder = daemonLockFolder());

template <class Service>
int runDaemon(Service& service, int argc, char** argv, const DaemonIdentity& identity,
              const std::string& lockFolder = daemonLockFolder())
{
    DaemonServiceOf<Service> view(service);
    return runDaemon(static_cast<DaemonService&>(view), argc, argv, identity, lockFolder);
}

}  // namespace tarvello
