#include "notifier/notificationdaemon.h"

#include <unistd.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <csignal>
#include <fstream>
#include <sstream>

#include "qel/appguard.h"

namespace tarvello {

namespace {

// A descriptor of one process: signals sent through it reach that process
// or none, even once its id is reused.
class ProcessHandle {
public:
    explicit ProcessHandle(pid_t pid) : fPid(pid), fFd(pidfd_open(pid, 0)) {}
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle()
    {
        if (fFd >= 0)
            close(fFd);
    }

    bool isOpen() const { return fFd >= 0; }

    // The name the kernel keeps for the process ("comm").
    std::string name() const
    {
        std::ifstream file("/proc/" + std::to_string(fPid) + "/comm");
        std::string line;
        std::getline(file, line);
        return line;
    }

    // The real user id, or -1 when it cannot be read.
    long long realUserId() const
    {
        std::ifstream file("/proc/" + std::to_string(fPid) + "/status");
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream fields(line.substr(4));
                long long uid = -1;
                fields >> uid;
                return uid;
            }
        }
        return -1;
    }

    bool kill(int signal) const { return pidfd_send_signal(fFd, signal, nullptr, 0) == 0; }

private:
    pid_t fPid;
    int fFd;
};

}  // namespace

StockNotificationDaemon::StockNotificationDaemon(QDBusConnection bus) : fBus(std::move(bus)) {}

bool StockNotificationDaemon::end()
{
    QDBusConnectionInterface* busControl = fBus.isConnected() ? fBus.interface() : nullptr;
    if (!busControl)
        return false;
    const QDBusReply<uint> owner = busControl->servicePid(QString::fromLatin1(SERVICE));
    if (!owner.isValid() || owner.value() == 0)
        return false;
    // The handle is taken before the process is looked at, so what is
    // checked is what gets the signal.
    const ProcessHandle process(static_cast<pid_t>(owner.value()));
    if (!process.isOpen() || process.name() != PROCESS_NAME ||
        process.realUserId() != static_cast<long long>(getuid()))
        return false;
    return process.kill(SIGKILL);
}

}  // namespace tarvello
