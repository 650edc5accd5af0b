#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bindings/clientoperations.h"
#include "cloud/cloudevents.h"
#include "cloud/refusedchanges.h"
#include "model/telvadata.h"

namespace qel {
class Logger;
}

namespace tarvello {

class ClientManagerBase;
class ServiceLink;
class CloudCommandBox;
class MqttLink;
struct CloudCommand;

// The broker a cycle keeps its link to, and as whom.
struct BrokerTarget {
    std::string serverUri;
    std::string clientId;
    // Read again on every connection, so a corrected file counts at once.
    std::string credentialsFile;
};

// The connector's 3-second cycle. Each run keeps the MQTT link up and then,
// by the parity of a tick counter that advances only while connected, either
// publishes every device's state (even ticks) or, on odd ticks, uploads the
// event histories that changed or else carries out the pending cloud
// command. Runs on one thread at a time; the command box is its only state
// shared with another thread.
class CloudCycle {
public:
    CloudCycle(ClientManagerBase& service, MqttLink& link, CloudCommandBox& commands);

    // Broker and log for the runs that follow; set while no run is going on.
    void configure(const BrokerTarget& broker, qel::Logger* log);
    void setLogger(qel::Logger* log) { fLog = log; }
    // The connection to the service: a read that fails because the service
    // went away is told there, once, not as a failed read. Without one every
    // failed read is the read's own.
    void setServiceLink(ServiceLink* link) { fServiceLink = link; }

    // Connects the link; false, with nothing logged, when that fails.
    bool connect();
    // One run of the cycle.
    void run();
    // Releases the link and forgets the devices and subscriptions; the event
    // histories and the tick counter stay.
    void reset();

private:
    // Connects a new client; why not in words, empty once connected.
    std::string openLink();
    // Connects when the link is down; false when it stays down.
    bool keepConnected();
    void publishDevices();
    void subscribeCommands(const std::string& base);
    // Publishes the device's topics in order, up to the first that fails.
    void publishDevice(const std::string& id, const Device& device, const std::string& base,
                       const RegressiveMap& countdowns);
    void uploadHistories();
    void carryOutCommand();
    // Whether it asked the service to change anything.
    bool runCommand(const CloudCommand& command);
    // A change the service refused to the connector's user, or took.
    void changeRefused(const std::string& what);
    void changeTaken();

    // One line through the current logger: ERROR for a fault the connector
    // lives with, WARNING for something it chose to leave undone.
    void error(const std::string& text) const;
    void warning(const std::string& text) const;

    // Tells a lasting fault once rather than every cycle: a line is new
    // unless it is the one told last.
    class FaultNotice {
    public:
        bool isNew(const std::string& line);
        // The fault is over; whether one had been told.
        bool end();

    private:
        std::string fLast;
    };

    ClientManagerBase& fService;
    MqttLink& fLink;
    CloudCommandBox& fCommands;
    BrokerTarget fBroker;
    qel::Logger* fLog = nullptr;
    ServiceLink* fServiceLink = nullptr;

    std::map<std::string, TelvaData> fDevices;
    CloudEventLog fEvents;
    // Topic bases whose command topics are subscribed on this connection.
    std::vector<std::string> fSubscribed;
    uint32_t fTick = 0;
    FaultNotice fBrokerFault;
    FaultNotice fServiceFault;
    RefusedChanges fRefusedChanges;
};

}  // namespace tarvello
