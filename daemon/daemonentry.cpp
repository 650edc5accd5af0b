#include "daemon/daemonentry.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "model/tavconfig.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/startupmemory.h"
#include "qel/string.h"
#include "qel/system.h"

namespace tarvello {

const DaemonIdentity TAVSVC_DAEMON{"/var/lock/tavsvc", "<TavService>"};
const DaemonIdentity NIMSVC_DAEMON{"/var/lock/nimsvc", "<CloudService>"};
const DaemonIdentity HALTSVC_DAEMON{"/var/lock/haltsvc", "<ShutService>"};

DaemonService::~DaemonService() = default;

namespace {

constexpr const char* FOREGROUND_OPTION = "--nodaemon";

// The stop signals are blocked in every thread and taken by the main thread
// from a signalfd: no handler runs, so the stop never happens in signal
// context, on whichever thread the signal hit, or late under a runtime that
// defers handlers to its own safe points (ThreadSanitizer's does).
sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// Blocks the stop signals before the service starts its threads, which
// inherit the mask, and opens the descriptor they are read from.
int blockStopSignals()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int stopFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (stopFd < 0)
        throw qel::SystemException("Error waiting for stop signals: " + qel::System::getOSErrorMessage());
    return stopFd;
}

// Whether a stop signal arrived within `timeoutMs` (-1: however long it takes).
bool stopSignalWithin(int stopFd, int timeoutMs)
{
    pollfd readable{stopFd, POLLIN, 0};
    int ready;
    while ((ready = poll(&readable, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready != 0;
}

// Sleeps until a stop signal arrives, waking once on the way: when start-up
// is long over, to give back what only start-up used. Afterwards a Ctrl-C
// reaches the main thread with its default action again, so a second one
// during a slow stop ends the program.
void waitForStopSignal(int stopFd)
{
    if (!stopSignalWithin(stopFd, static_cast<int>(std::chrono::milliseconds(qel::START_UP_SETTLES).count()))) {
        qel::releaseStartupMemory();
        stopSignalWithin(stopFd, -1);
    }
    signalfd_siginfo taken{};
    [[maybe_unused]] const ssize_t got = read(stopFd, &taken, sizeof taken);
    close(stopFd);

    signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

class EntryLog {
public:
    explicit EntryLog(DaemonService& service) : fLogger(service.logger()) {}
    void trace(const std::string& text) const
    {
        if (fLogger)
            fLogger->trace(text);
    }
    void fatal(const std::string& text) const
    {
        if (fLogger)
            fLogger->fatal(text);
    }

private:
    qel::Logger* fLogger;
};

// Detaches from the starting process and takes the lock; returns in the
// process that goes on, ends every other one.
void daemonize(const EntryLog& log, const DaemonIdentity& identity)
{
    const std::string& prefix = identity.messagePrefix;
    if (getppid() != 1) {
        const pid_t child = fork();
        if (child < 0) {
            log.fatal(prefix + " deamonize: fork error <" + qel::System::getOSErrorMessage() + ">");
            std::exit(1);
        }
        if (child > 0)
            std::exit(0);
        setsid();
    }

    // Never through a symbolic link, and only a regular file: the daemon
    // runs as root, and the file is truncated below.
    const int lock = open(identity.lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    struct stat status {};
    if (lock < 0 || fstat(lock, &status) != 0 || !S_ISREG(status.st_mode)) {
        log.trace(prefix + " deamonize: can't open lock file <" + identity.lockFile + ">.");
        std::exit(1);
    }
    if (lockf(lock, F_TLOCK, 0) < 0) {
        log.trace(prefix + " deamonize: another instance exists.");
        std::exit(0);
    }
    // Emptied only once the lock is ours, so a second instance never wipes
    // the pid of the running one; the descriptor stays open to hold the lock.
    const std::string pid = qel::String::intToStr(static_cast<long long>(getpid()));
    if (ftruncate(lock, 0) == 0) {
        [[maybe_unused]] ssize_t written = pwrite(lock, pid.data(), pid.size(), 0);
    }

    signal(SIGTSTP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
}

}  // namespace

bool runsInForeground(int argc, char** argv)
{
    return argc > 1 && qel::String::toLower(argv[1]) == FOREGROUND_OPTION;
}

int runDaemon(DaemonService& service, int argc, char** argv, const DaemonIdentity& identity)
{
    const EntryLog log(service);
    int stopFd = -1;
    try {
        qel::File::setCurDir(TavConfig::getTarvelloPath());
        if (!runsInForeground(argc, argv))
            daemonize(log, identity);
        stopFd = blockStopSignals();
        service.start();
    } catch (const qel::Exception& e) {
        log.fatal(e.getMessage());
        return 1;
    } catch (const std::exception& e) {
        log.fatal(e.what());
        return 1;
    }
    waitForStopSignal(stopFd);
    service.stop();
    return service.exec();
}

}  // namespace tarvello
