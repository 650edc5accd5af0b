#include "haltagent/shutdownwatch.h"

#include <pwd.h>

#include <chrono>
#include <vector>

#include "bindings/clientmanager.h"
#include "bindings/servicelink.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/process.h"
#include "qel/system.h"

namespace tarvello {

namespace {

uint64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int runWithShell(const std::string& cmdline, unsigned long timeoutMs)
{
    return qel::Process::createNewAndWait(cmdline, timeoutMs);
}

// At zero, connected, not starting up, and set to shut this computer down.
// A device set not to shut it down is passed over, so that it never hides
// another device's zero.
bool callsForShutdown(const TelvaData& data)
{
    return data.actualRegressive.value() == 0 && data.actualState.flags.connected &&
           !data.actualState.flags.opStartup && data.shutCfg.cliShutEnabled != 0;
}

// "nobody (uid 65534)", or the number alone for a user the system does not
// name.
std::string userText(uid_t user)
{
    const std::string number = "uid " + std::to_string(user);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return number;
    return std::string(found->pw_name) + " (" + number + ")";
}

}  // namespace

std::string agentLogLine(const char* operation, const std::string& text)
{
    return std::string("ShutService: <") + operation + "> " + text;
}

ShutdownWatch::ShutdownWatch(ClientManagerBase& client) : ShutdownWatch(client, steadyMilliseconds, runWithShell) {}

ShutdownWatch::ShutdownWatch(ClientManagerBase& client, Clock clock, CommandRunner runCommand)
    : fClient(client), fClock(std::move(clock)), fRunCommand(std::move(runCommand))
{
}

void ShutdownWatch::setOwnerLook(ConnectionLook look, uid_t self)
{
    fOwnerLook = std::move(look);
    fSelf = self;
}

void ShutdownWatch::tellOwnerCheck()
{
    if (!fOwnerLook) {
        return;
    }
    const ServiceOwner found = judgeServiceOwner(fOwnerLook(), fSelf, false);
    if (found.kind == ServiceOwner::Kind::CannotCheck) {
        tellOwner(found);
    }
}

void ShutdownWatch::onTimer()
{
    if (fShutdownStarted) {
        return;
    }
    if (fProgramDone) {
        if (delayIsOver() && mayActOn(false)) {
            doShutdown();
        }
        return;
    }
    // The look at the service's owner reads the whole socket table of the
    // computer, which any user can make long enough to take seconds. So a
    // tick looks only when it is about to act (runProgram): a tick that only
    // reads keeps the cycle's pace and sees a zero while the engine holds it.
    if (readDevices()) {
        tellWithheldCommands();
        scan();
    }
}

void ShutdownWatch::clear()
{
    fShutdownStarted = false;
    fProgramDone = false;
    fSuspended = false;
    fSuspendedId.clear();
    fCurrentId.clear();
    fTriggerTick = 0;
    fTelvaData.clear();
    fReadFailure.clear();
    fOwner = ServiceOwner();
    fWithheldTold.clear();
}

bool ShutdownWatch::readDevices()
{
    if (fLink && !fLink->isUp("onTimer")) {
        return false;
    }
    DeviceMap devices;
    try {
        devices = fClient.devices();
    } catch (const qel::Exception& e) {
        readFailed("Error calling devices in libCLient: " + e.getMessage());
        return false;
    }
    if (devices.empty()) {
        readSucceeded();
        return false;
    }
    try {
        for (const auto& [id, device] : devices) {
            TelvaData& data = fTelvaData[id];
            data.actualState = device;
            data.actualRegressive = fClient.counter(id.c_str());
            data.shutCfg = fClient.devShutdownConfig(id.c_str());
        }
    } catch (const qel::Exception& e) {
        readFailed("Error getting device info: " + e.getMessage());
        fTelvaData.clear();
        return false;
    }
    readSucceeded();
    return true;
}

// A service that stays away fails every tick alike: one line for it, and one
// when the reads work again, not one every 3 seconds.
void ShutdownWatch::readFailed(const std::string& text)
{
    // A service that went away is the link's to tell, and to tell once.
    if (fLink && !fLink->stillAnswers("onTimer")) {
        fReadFailure.clear();
        return;
    }
    if (text == fReadFailure) {
        return;
    }
    fReadFailure = text;
    error("onTimer", text);
}

void ShutdownWatch::readSucceeded()
{
    if (fReadFailure.empty()) {
        return;
    }
    fReadFailure.clear();
    warning("onTimer", "The service answers again.");
}

bool ShutdownWatch::mayActOn(bool justRead)
{
    if (!fOwnerLook) {
        return true;
    }
    const ServiceOwner found = judgeServiceOwner(fOwnerLook(), fSelf, justRead);
    tellOwner(found);
    if (found.kind == ServiceOwner::Kind::OtherUser || found.kind == ServiceOwner::Kind::NotShown) {
        // Nothing it told stays: neither a record that could trigger later
        // nor a trigger waiting for its delay.
        if (fProgramDone) {
            rearm();
        }
        fTelvaData.clear();
        return false;
    }
    return true;
}

void ShutdownWatch::tellOwner(const ServiceOwner& owner)
{
    if (owner == fOwner) {
        return;
    }
    const ServiceOwner before = fOwner;
    fOwner = owner;
    const std::string service = "The service at <" + (fLink ? fLink->address().url() : std::string("?")) + ">";
    switch (owner.kind) {
    case ServiceOwner::Kind::OtherUser:
        error("checkService", service + " is run by user " + userText(owner.user) +
                                  ", neither root nor this agent's user: nothing it tells is acted on, no command "
                                  "is run and the computer is not shut down for it.");
        return;
    case ServiceOwner::Kind::NotShown:
        error("checkService", service +
                                  " cannot be told apart from another user's: the kernel's socket table shows no "
                                  "owner of its end of the connection. Nothing it tells is acted on.");
        return;
    case ServiceOwner::Kind::CannotCheck:
        error("checkService",
              "The owner of the service cannot be checked: the kernel's socket table or this agent's descriptors "
              "cannot be read (/proc). No user command is run; the computer is still shut down at a zero.");
        return;
    case ServiceOwner::Kind::Trusted:
        warning("checkService", before.kind == ServiceOwner::Kind::CannotCheck
                                    ? "The owner of the service can be checked again."
                                    : service + " is run by root or this agent's user again: it is acted on.");
        return;
    }
}

void ShutdownWatch::tellWithheldCommands()
{
    for (const auto& [id, data] : fTelvaData) {
        const bool withheld = data.shutCfg.cliShutEnabled != 0 && data.shutCfg.cliRun == withheldCommand();
        if (!withheld) {
            fWithheldTold.erase(id);
        } else if (fWithheldTold.insert(id).second) {
            warning("onTimer", "The service withholds the user command of <" + id +
                                   "> from this agent, which it does not take for an administrator of this "
                                   "computer: at a zero the computer is shut down without running it.");
        }
    }
}

void ShutdownWatch::scan()
{
    // A device that left the service's list cannot hold the guard.
    if (fSuspended && fTelvaData.count(fSuspendedId) == 0) {
        fSuspended = false;
    }
    // The records' texts are built only for a log that writes them.
    const bool tracing = fLog && fLog->writes(qel::LOG_LEVEL_TRACE);
    for (const auto& [id, data] : fTelvaData) {
        if (tracing) {
            trace("onTimer", "status: {" + data.actualState.toString() + "}");
            trace("onTimer", "regressive: {" + data.actualRegressive.toString() + "}");
        }
        const bool triggers = callsForShutdown(data);
        if (fSuspended) {
            if (!triggers && id == fSuspendedId) {
                fSuspended = false;
            }
            continue;
        }
        if (triggers) {
            fCurrentId = id;
            runProgram();
            return;
        }
    }
}

void ShutdownWatch::runProgram()
{
    // Right after the reads that found the zero and before acting on them:
    // the connection that answered must be there, held by root or the agent's
    // user.
    if (!mayActOn(true)) {
        return;
    }
    const DeviceShutCfg& settings = triggerSettings();
    fTriggerTick = fClock();
    if (settings.cliRun == withheldCommand()) {
        warning("runProgram", "The user command of <" + fCurrentId + "> is not run: the service withheld it.");
    } else if (!settings.cliRun.empty() && fOwner.kind == ServiceOwner::Kind::CannotCheck) {
        error("runProgram",
              "The user command of <" + fCurrentId + "> is not run: the owner of the service cannot be checked.");
    } else if (!settings.cliRun.empty()) {
        runCommand(settings.cliRun);
    }
    fProgramDone = true;
}

// The command is the user's and may carry secrets, so the lines name only the
// device. The run and the power action are warnings, so that the shipped log
// level keeps the record of why the computer went down.
void ShutdownWatch::runCommand(const std::string& cmdline)
{
    warning("runProgram", "Running the user command of <" + fCurrentId + ">.");
    int result = 0;
    try {
        result = fRunCommand(cmdline, COMMAND_WAIT_MS);
    } catch (const qel::Exception& e) {
        error("runProgram", "User command of <" + fCurrentId + "> could not be started: " + e.getMessage());
        return;
    }
    if (result < 0) {
        warning("runProgram", "User command of <" + fCurrentId + "> still runs after " +
                                  std::to_string(COMMAND_WAIT_MS) + " ms; the shutdown does not wait for it.");
    } else if (result > 0) {
        error("runProgram", "User command of <" + fCurrentId + "> failed with code " + std::to_string(result) + ".");
    }
}

bool ShutdownWatch::delayIsOver() const
{
    const uint64_t delay = static_cast<uint64_t>(triggerSettings().cliShutTimer) * 1000;
    return delay == 0 || fClock() - fTriggerTick > delay;
}

void ShutdownWatch::doShutdown()
{
    fShutdownStarted = true;
    fSuspended = false;
    if (triggerSettings().cliHibernate != 0 && suspendToDisk()) {
        fSuspended = true;
        fSuspendedId = fCurrentId;
        rearm();
        return;
    }
    warning("doShutdown", "System shutdown (countdown of <" + fCurrentId + "> at zero)");
    try {
        qel::System::systemShutdown();
    } catch (const qel::Exception& e) {
        error("doShutdown", "Shutdown failed: " + e.getMessage());
        rearm();
    }
}

// Returns once the computer has woken up again: true then.
bool ShutdownWatch::suspendToDisk()
{
    bool supported = false;
    try {
        supported = qel::System::supportSuspendToDisk();
    } catch (const qel::Exception&) {
    }
    if (!supported) {
        trace("doShutdown", "Suspend to disk not supported.");
        return false;
    }
    warning("doShutdown", "Trying suspend to disk (countdown of <" + fCurrentId + "> at zero)...");
    try {
        qel::System::suspendToDisk();
    } catch (const qel::Exception& e) {
        warning("doShutdown", "Suspend to disk failed: " + e.getMessage());
        return false;
    }
    trace("doShutdown", "Suspend to disk ok.");
    return true;
}

void ShutdownWatch::rearm()
{
    fShutdownStarted = false;
    fProgramDone = false;
    fCurrentId.clear();
    fTelvaData.clear();
}

const DeviceShutCfg& ShutdownWatch::triggerSettings() const
{
    return fTelvaData.at(fCurrentId).shutCfg;
}

void ShutdownWatch::trace(const char* operation, const std::string& text) const
{
    if (fLog) {
        fLog->trace(agentLogLine(operation, text));
    }
}

void ShutdownWatch::warning(const char* operation, const std::string& text) const
{
    if (fLog) {
        fLog->warning(agentLogLine(operation, text));
    }
}

void ShutdownWatch::error(const char* operation, const std::string& text) const
{
    if (fLog) {
        fLog->error(agentLogLine(operation, text));
    }
}

}  // namespace tarvello
