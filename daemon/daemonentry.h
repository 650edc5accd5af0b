#pragma once

#include <string>

#include "qel/logger.h"

// The program entry shared by the three daemons: detach, take the pid lock
// file, start the service, and stop it cleanly on SIGTERM or SIGINT.
namespace tarvello {

// What sets one daemon apart: its lock file and the prefix of its messages.
struct DaemonIdentity {
    std::string lockFile;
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

// The whole life of a daemon; main returns its result.
//
// The working directory becomes the install directory. Unless it runs in
// the foreground (runsInForeground), the process detaches: it forks unless
// init is its parent, the parent exits 0, and the child takes an exclusive
// lock on the lock file, writes its pid there and ignores the job-control
// signals. A second instance exits 0 and leaves the lock file alone; a lock
// file that cannot be opened (a symbolic link, anything but a regular file)
// ends the program with 1.
//
// Then the service starts (a failure is logged and gives 1) and runs until
// SIGTERM or SIGINT; the signal only wakes the main thread, which stops the
// service and returns what exec() returns. A second SIGINT while the service
// stops ends the program at once.
int runDaemon(DaemonService& service, int argc, char** argv, const DaemonIdentity& identity);

template <class Service>
int runDaemon(Service& service, int argc, char** argv, const DaemonIdentity& identity)
{
    DaemonServiceOf<Service> view(service);
    return runDaemon(static_cast<DaemonService&>(view), argc, argv, identity);
}

}  // namespace tarvello
