#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "haltagent/serviceowner.h"
#include "model/telvadata.h"

namespace qel {
class Logger;
}

namespace tarvello {

class ClientManagerBase;
class ServiceLink;

// A line of the agent's log: "ShutService: <operation> text".
std::string agentLogLine(const char* operation, const std::string& text);

// The shutdown agent's watch over the service's countdowns, one tick at a
// time. A tick reads each device's snapshot, deciding countdown and shutdown
// settings from the service, and acts for the first device in id order whose
// countdown is at zero while it is connected and not starting up, and whose
// settings enable the computer's shutdown: it runs the user's command
// (waiting up to a second for it), lets the configured delay pass, and then
// hibernates the computer when that is configured and supported, or shuts it
// down.
//
// The delay counts from the trigger, with or without a command, in 64 bits on
// a clock that never goes back, so neither a long delay nor a change of the
// computer's clock cuts it short. After a hibernation (the computer has woken
// up again) or a failed shutdown the watch is armed anew; after a hibernation
// no device triggers until the device that led to it is no longer at zero, so
// one zero makes one hibernation.
//
// The service decides when root runs a command and powers the computer down,
// and any user may answer on its port. So right before it acts (after the
// reads that found the zero, and again at the end of the delay) the watch
// looks at its connections to the service (judgeServiceOwner): while another
// user holds one, or its owner is not shown, nothing the service told is
// acted on, and one ERROR line says so (again when that changes). Ticks that
// find nothing to act on do not look. Where they cannot be looked at, it
// acts, but runs no command. A command the service withheld from the agent
// is not run either, and said so.
//
// Not thread-safe: the agent's timer thread runs every tick.
class ShutdownWatch {
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<uint64_t()>;
    // Runs a shell command line and waits up to timeoutMs: its exit status,
    // the signal that ended it, or -1 while it still runs; qel::Exception
    // when it cannot be started.
    using CommandRunner = std::function<int(const std::string& cmdline, unsigned long timeoutMs)>;

    // The agent's connections to the service as the kernel shows them;
    // nothing when they cannot be looked at.
    using ConnectionLook = std::function<std::optional<std::vector<ServiceConnection>>()>;

    static constexpr unsigned long COMMAND_WAIT_MS = 1000;

    // The steady clock and qel::Process.
    explicit ShutdownWatch(ClientManagerBase& client);
    ShutdownWatch(ClientManagerBase& client, Clock clock, CommandRunner runCommand);

    // Where the lines go; none while it is null.
    void setLogger(qel::Logger* log) { fLog = log; }
    // The connection to the service, kept by the ticks that read: a service
    // that is not there (yet) is connected to again and its absence told
    // there, not as a failed read. Without one the client is taken as
    // connected.
    void setServiceLink(ServiceLink* link) { fLink = link; }
    // How the service's owner is checked, the agent running as `self`.
    // Without a look every service is trusted.
    void setOwnerLook(ConnectionLook look, uid_t self);
    // At the agent's start: says so when the owner cannot be checked.
    void tellOwnerCheck();
    void onTimer();
    // Back to watching with nothing read yet and no trigger.
    void clear();

private:
    // Reads every device of the service into the records: false when there
    // is nothing to scan this tick.
    bool readDevices();
    // A failed read is logged once until it fails otherwise; its end once.
    void readFailed(const std::string& text);
    void readSucceeded();
    // Whether what the service told may be acted on (see judgeServiceOwner);
    // when not, it is forgotten.
    bool mayActOn(bool justRead);
    // One line when the verdict changes.
    void tellOwner(const ServiceOwner& owner);
    // Once per device, until its command is given to the agent again.
    void tellWithheldCommands();
    void scan();
    void runProgram();
    void runCommand(const std::string& cmdline);
    bool delayIsOver() const;
    void doShutdown();
    bool suspendToDisk();
    void rearm();
    const DeviceShutCfg& triggerSettings() const;

    void trace(const char* operation, const std::string& text) const;
    void warning(const char* operation, const std::string& text) const;
    void error(const char* operation, const std::string& text) const;

    ClientManagerBase& fClient;
    const Clock fClock;
    const CommandRunner fRunCommand;
    qel::Logger* fLog = nullptr;
    ServiceLink* fLink = nullptr;
    ConnectionLook fOwnerLook;
    uid_t fSelf = 0;
    // The last verdict told.
    ServiceOwner fOwner;
    // The devices whose withheld command has been told.
    std::set<std::string> fWithheldTold;

    // Power control has begun; ticks do nothing until the watch is re-armed.
    bool fShutdownStarted = false;
    // The command step is over; ticks wait for the delay to pass.
    bool fProgramDone = false;
    // The last hibernation succeeded and `fSuspendedId`, the device that led
    // to it, may still be at zero: no device triggers meanwhile.
    bool fSuspended = false;
    std::string fSuspendedId;
    // The device that triggered and when, on fClock.
    std::string fCurrentId;
    uint64_t fTriggerTick = 0;
    // Every device read since the records were last cleared; a device the
    // service no longer lists keeps its last record until then.
    std::map<std::string, TelvaData> fTelvaData;
    // The line of the read failure that lasts, empty while reads work.
    std::string fReadFailure;
};

}  // namespace tarvello
