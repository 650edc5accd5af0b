#include "daemon/daemonentry.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "daemon/lockfolder.h"
#include "daemon/pidlockfile.h"
#include "model/tavconfig.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/startupmemory.h"
#include "qel/string.h"
#include "qel/system.h"

namespace tarvello {

const DaemonIdentity TAVSVC_DAEMON{"tavsvc", "<TavService>"};
const DaemonIdentity NIMSVC_DAEMON{"nimsvc", "<CloudService>"};
const DaemonIdentity HALTSVC_DAEMON{"haltsvc", "<ShutService>"};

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
    void fatal(const std::string& text) const
    {
        if (fLogger)
            fLogger->fatal(text);
    }
    // The lock's outcomes, told before the process detaches: to whoever
    // started it, and to the log even while the service, whose configuration
    // is not read yet, writes only failures there.
    void toldAtStart(qel::LogLevel level, const std::string& text) const
    {
        const std::string line = text + "\n";
        [[maybe_unused]] const ssize_t shown = ::write(STDERR_FILENO, line.data(), line.size());
        if (!fLogger)
            return;
        const qel::LoggerConfig kept = fLogger->getConfig();
        if (kept.level <= level) {
            writeLine(level, text);
            return;
        }
        qel::LoggerConfig telling = kept;
        telling.level = level;
        fLogger->configure(telling);
        writeLine(level, text);
        fLogger->configure(kept);
    }

private:
    void writeLine(qel::LogLevel level, const std::string& text) const
    {
        if (level == qel::LOG_LEVEL_FATAL)
            fLogger->fatal(text);
        else
            fLogger->warning(text);
    }

    qel::Logger* fLogger;
};

// Takes the lock, then detaches from the starting process; returns in the
// process that goes on, ends every other one.
void daemonize(const EntryLog& log, const DaemonIdentity& identity, const std::string& lockFolder)
{
    const std::string& prefix = identity.messagePrefix;
    const PidLockFile lock = PidLockFile::take(lockFolder, identity.name);
    if (lock.result() == PidLockFile::Result::Refused) {
        log.toldAtStart(qel::LOG_LEVEL_FATAL, prefix + " deamonize: " + lock.reason() + ".");
        std::exit(1);
    }
    if (lock.result() == PidLockFile::Result::Held) {
        const std::string pid = lock.holder() ? ", pid " + std::to_string(*lock.holder()) : "";
        log.toldAtStart(qel::LOG_LEVEL_WARNING, prefix + " deamonize: another " + identity.name + " runs" + pid + ".");
        std::exit(0);
    }

    if (getppid() == 1) {
        lock.writePid(getpid());
    } else {
        const pid_t child = fork();
        if (child < 0) {
            log.fatal(prefix + " deamonize: fork error <" + qel::System::getOSErrorMessage() + ">");
            std::exit(1);
        }
        // The pid is in the file before the starter sees the status.
        if (child > 0) {
            lock.writePid(child);
            std::exit(0);
        }
        setsid();
    }

    signal(SIGTSTP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
}

}  // namespace

std::string daemonLockFolder()
{
    return lockFolderFor(geteuid(), qel::File::excludePathDelimiter(TavConfig::getUserTarvelloPath()));
}

bool runsInForeground(int argc, char** argv)
{
    return argc > 1 && qel::String::toLower(argv[1]) == FOREGROUND_OPTION;
}

int runDaemon(DaemonService& service, int argc, char** argv, const DaemonIdentity& identity,
              const std::string& lockFolder)
{
    const EntryLog log(service);
    int stopFd = -1;
    try {
        qel::File::setCurDir(TavConfig::getTarvelloPath());
        if (!runsInForeground(argc, argv))
            daemonize(log, identity, lockFolder);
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
