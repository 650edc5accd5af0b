/*
 * Runs the connector's cycle against three parts: the service through ClientManagerBase, the
 * broker through MqttLink, and the commands queued in CloudCommandBox. Each run first makes sure
 * the link is up and logs the retained commands the box refused. It then uses the tick parity to
 * pick one job: publishing every device's topics, uploading changed event histories to the
 * service, or running one pending command. fDevices keeps the current and previous snapshot of
 * each device, so that CloudEventLog can turn their differences into events. Repeated faults are
 * logged once through FaultNotice, and refused or taken changes go through RefusedChanges.
 */
#include "cloud/cloudcycle.h"

#include <algorithm>
#include <utility>

#include "bindings/clientmanager.h"
#include "bindings/clientrecords.h"
#include "bindings/notallowed.h"
#include "bindings/servicelink.h"
#include "cloud/brokersettings.h"
#include "cloud/cloudcommands.h"
#include "cloud/mqttlink.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/string.h"

namespace tarvello {

namespace {

const std::string PREFIX = "CloudService: <onTimer> ";

// The device's state, one topic each below its base, in publishing order.
std::vector<std::pair<const char*, std::string>> deviceTopics(const Device& device, const DeviceEventApp& history)
{
    return {
        {"/userName", device.userName},
        {"/userProd", device.userProd},
        {"/last", qel::String::intToStr(static_cast<long long>(device.last))},
        {"/flags", device.flags.toString()},
        {"/vars", device.vars.toString()},
        {"/fail", device.fail.toString()},
        {"/events", history.toString()},
    };
}

// What a failed command's log line calls it.
const char* failureText(const std::string& command)
{
    // A command with no entry here is called by a single space.
    static const std::pair<const char*, const char*> TEXTS[] = {
        {"setshutdown", " Cancel Shutdown: "},
        {"setcolor", " Setting Color: "},
        {"clearevents", " Cleaning Events: "},
        {"discharge", " Battery Test: "},
    };
    for (const auto& [name, text] : TEXTS) {
        if (command == name)
            return text;
    }
    return " ";
}

}  // namespace

CloudCycle::CloudCycle(ClientManagerBase& service, MqttLink& link, CloudCommandBox& commands)
    : fService(service), fLink(link), fCommands(commands)
{
}

void CloudCycle::configure(const BrokerTarget& broker, qel::Logger* log)
{
    fBroker = broker;
    fLog = log;
}

std::string CloudCycle::openLink()
{
    BrokerCredentials credentials;
    try {
        credentials = broker::readCredentials(fBroker.credentialsFile);
    } catch (const qel::Exception& e) {
        // A bad credentials file ends the attempt before the broker is contacted.
        return "Error while reconnecting mqtt. Credentials refused: " + e.getMessage();
    }
    const int result = fLink.connect(fBroker.serverUri, fBroker.clientId, credentials);
    if (result != 0)
        return "Error while reconnecting mqtt. <" + fBroker.serverUri + "> " + MqttLink::describe(result);
    // A new connection has no subscriptions.
    fSubscribed.clear();
    return {};
}

bool CloudCycle::connect()
{
    return openLink().empty();
}

void CloudCycle::run()
{
    if (!keepConnected())
        return;
    for (const std::string& refused : fCommands.takeRefusedRetained())
        warning(PREFIX + "Ignored the retained " + refused +
            ": the broker keeps an old command and hands it out on every connection; only commands sent while "
            "connected are carried out.");
    // Ticks 1, 3 and 5 run uploads or commands, and ticks 2, 4 and 6 publish. A pending upload
    // holds back commands on odd ticks. The counter advances only after keepConnected succeeds, so
    // a disconnected run uses up no turn.
    ++fTick;
    if (fTick % 2 == 0)
        publishDevices();
    else if (fEvents.uploadPending())
        uploadHistories();
    else
        carryOutCommand();
}

void CloudCycle::reset()
{
    fLink.close();
    fSubscribed.clear();
    fDevices.clear();
}

bool CloudCycle::keepConnected()
{
    if (fLink.isConnected())
        return true;
    // openLink returns empty on success, so a failure line is anything longer than PREFIX.
    const std::string failure = PREFIX + openLink();
    if (failure != PREFIX) {
        // The same reason on every retry is logged once; a different reason is logged again.
        if (fBrokerFault.isNew(failure))
            error(failure);
        return false;
    }
    // A reconnection is announced only after a failure had been logged, not on the first
    // connection.
    if (fBrokerFault.end())
        warning(PREFIX + "Connected to mqtt <" + fBroker.serverUri + ">.");
    return true;
}

void CloudCycle::publishDevices()
{
    DeviceMap devices;
    RegressiveMap countdowns;
    try {
        devices = fService.devices();
        countdowns = fService.counters();
    } catch (...) {
        // When the service link reports that the service no longer answers, the loss is told
        // there. The fault notice is reset so that the next read failure is logged again.
        if (fServiceLink && !fServiceLink->stillAnswers("onTimer")) {
            fServiceFault.end();
            return;
        }
        const std::string failure = PREFIX + "Failed reading devices";
        if (fServiceFault.isNew(failure))
            error(failure);
        return;
    }
    fServiceFault.end();
    // Nothing is published while either map is empty, and the stored snapshots stay as they are.
    if (devices.empty() || countdowns.empty())
        return;
    for (const auto& [id, device] : devices)
        fDevices[id].actualState = device;

    // Devices the service no longer reports go on with their last snapshot.
    for (auto& [id, data] : fDevices) {
        const Device current = data.actualState;
        const Device previous = data.oldState;
        // The base joins the device id and idPc, for example "ups/" + "ABC" + "PC1" gives
        // "ups/ABCPC1". subscribeCommands skips any base already subscribed on this connection.
        const std::string base = "ups/" + current.id + current.idPc;
        fCommands.setTopicBase(current.id, base);
        subscribeCommands(base);
        if (previous.id != current.id) {
            // First sight: the history goes on from what the service keeps.
            try {
                fEvents.replace(id, fService.devEventApp(id.c_str()));
            } catch (const qel::Exception& e) {
                error(PREFIX + "Error getting device events: " + e.getMessage());
                // Returning leaves this device and every one after it unrecorded for this run. Its
                // oldState is untouched, so the next publishing run tries the fetch again.
                return;
            }
        }
        fEvents.record(id, previous, current);
        data.oldState = current;
        publishDevice(id, current, base, countdowns);
    }
}

void CloudCycle::subscribeCommands(const std::string& base)
{
    if (std::find(fSubscribed.begin(), fSubscribed.end(), base) != fSubscribed.end())
        return;
    bool all = true;
    for (const char* command : CLOUD_COMMAND_NAMES)
        all = fLink.subscribe(base + "/" + command) == 0 && all;
    // A refused subscription is asked for again on the next publishing run.
    if (all)
        fSubscribed.push_back(base);
}

void CloudCycle::publishDevice(const std::string& id, const Device& device, const std::string& base,
                               const RegressiveMap& countdowns)
{
    // Published together: one wait for the broker per device, not one per
    // topic.
    MqttLink::Messages messages;
    for (const auto& [suffix, payload] : deviceTopics(device, fEvents.history(id)))
        messages.emplace_back(base + suffix, payload);
    const auto countdown = countdowns.find(id);
    // A device with no countdown in the service's map gets no /regressive topic this run.
    if (countdown != countdowns.end())
        messages.emplace_back(base + "/regressive", countdown->second.toString());
    fLink.publish(messages);
}

void CloudCycle::uploadHistories()
{
    fEvents.beginUpload();
    for (const auto& entry : fDevices) {
        const std::string& id = entry.first;
        // takeChanged clears the mark as it reports it, so an unchanged history is not sent again.
        if (!fEvents.takeChanged(id))
            continue;
        // A copy is handed to updDevEventApp, which takes a non-const pointer, so the call cannot
        // alter the kept history.
        DeviceEventApp history = fEvents.history(id);
        try {
            fService.updDevEventApp(id.c_str(), &history);
        } catch (const NotAllowed&) {
            changeRefused("updating the events of " + id);
            // A refusal or a failure ends the upload, and the remaining devices wait for a later
            // odd tick.
            return;
        } catch (const qel::Exception& e) {
            error(PREFIX + " Updating events: " + e.getMessage());
            return;
        }
        changeTaken();
    }
}

void CloudCycle::carryOutCommand()
{
    // Taken out before it runs, so a failing command is not repeated.
    const CloudCommand command = fCommands.take();
    if (command.name.empty())
        return;
    try {
        if (runCommand(command))
            changeTaken();
    } catch (const NotAllowed&) {
        changeRefused("the " + command.name + " of " + command.deviceId);
    } catch (const qel::Exception& e) {
        error(PREFIX + failureText(command.name) + e.getMessage());
    }
}

bool CloudCycle::runCommand(const CloudCommand& command)
{
    const char* id = command.deviceId.c_str();
    if (command.name == "setshutdown") {
        // "on" asks for nothing: a countdown starts only in the service.
        if (command.shutdown != 0)
            return false;
        fService.cancelDevShutdown(id);
    } else if (command.name == "setcolor") {
        fService.changeColorDevice(id, command.red, command.green, command.blue, command.random != 0);
    } else if (command.name == "clearevents") {
        fEvents.history(command.deviceId).clear();
        fService.clearEventsDevice(id);
    } else if (command.name == "discharge" && command.discharge != 0) {
        fService.manualDevDischarge(id, command.discharge);
    } else {
        return false;
    }
    return true;
}

void CloudCycle::changeRefused(const std::string& what)
{
    const std::string line = fRefusedChanges.refused(what);
    // An empty line from RefusedChanges means nothing is logged.
    if (!line.empty())
        error(PREFIX + line);
}

void CloudCycle::changeTaken()
{
    const std::string line = fRefusedChanges.taken();
    if (!line.empty())
        warning(PREFIX + line);
}

void CloudCycle::error(const std::string& text) const
{
    // With no logger set, the line is dropped.
    if (fLog)
        fLog->error(text);
}

void CloudCycle::warning(const std::string& text) const
{
    if (fLog)
        fLog->warning(text);
}

bool CloudCycle::FaultNotice::isNew(const std::string& line)
{
    // Only the last line is compared, so alternating faults A, B, A are each logged.
    if (line == fLast)
        return false;
    fLast = line;
    return true;
}

bool CloudCycle::FaultNotice::end()
{
    // Returns true only if a fault line had been remembered; keepConnected uses this to announce a
    // reconnection.
    const bool told = !fLast.empty();
    fLast.clear();
    return told;
}

}  // namespace tarvello
