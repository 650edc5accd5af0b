#include "daemon/daemonentry.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "model/tavconfig.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/string.h"
#include "qel/system.h"

namespace tarvello {

const DaemonIdentity TAVSVC_DAEMON{"/var/lock/tavsvc", "<TavService>"};
const DaemonIdentity NIMSVC_DAEMON{"/var/lock/nimsvc", "<CloudService>"};
const DaemonIdentity HALTSVC_DAEMON{"/var/lock/haltsvc", "<ShutService>"};

DaemonService::~DaemonService() = default;

namespace {

constexpr const char* FOREGROUND_OPTION = "--nodaemon";

// The stop signals reach the main thread through this pipe: the handler only
// writes one byte, so the stop never runs in signal context or on whichever
// thread the signal happened to hit.
int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = write(stopPipe[1], &number, 1);
    errno = savedErrno;
}

void installStopSignals()
{
    if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC) != 0)
        throw qel::SystemException("Error creating the stop pipe: " + qel::System::getOSErrorMessage());
    // The handler must never block on a full pipe.
    fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    // Back to the default action once caught: a second Ctrl-C during a slow
    // stop ends the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

// Sleeps without waking until a stop signal arrives. The wait is a poll, not
// a blocking read: a runtime that defers signal handlers to its own safe
// points (ThreadSanitizer's does) runs them during poll but not during read.
void waitForStopSignal()
{
    pollfd readable{stopPipe[0], POLLIN, 0};
    while (poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
    unsigned char number = 0;
    [[maybe_unused]] const ssize_t got = read(stopPipe[0], &number, 1);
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

int runDaemon(DaemonService& service, int argc, char** argv, const DaemonIdentity& identity)
{
    const EntryLog log(service);
    try {
        qel::File::setCurDir(TavConfig::getTarvelloPath());
        const bool foreground = argc > 1 && qel::String::toLower(argv[1]) == FOREGROUND_OPTION;
        if (!foreground)
            daemonize(log, identity);
        installStopSignals();
        service.start();
    } catch (const qel::Exception& e) {
        log.fatal(e.getMessage());
        return 1;
    } catch (const std::exception& e) {
        log.fatal(e.what());
        return 1;
    }
    waitForStopSignal();
    service.stop();
    return service.exec();
}

}  // namespace tarvello
