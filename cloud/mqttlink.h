#pragma once

#include <atomic>
#include <string>

#include "cloud/brokersettings.h"

namespace tarvello {

class CloudCommandBox;

// The connection to the MQTT broker over Paho's synchronous client: plain
// TCP, keep-alive 20 s, clean session, QoS 1 both ways. One thread (the
// cycle's) makes every call; the library's own thread hands incoming
// messages to the command box, a retained one as refused (the broker's kept
// copy of an old command, handed out again at every new subscription), and
// reports a lost connection and each message the broker acknowledged.
class MqttLink {
public:
    static constexpr unsigned long PUBLISH_WAIT_MS = 5000;
    static constexpr unsigned long DISCONNECT_WAIT_MS = 4000;

    explicit MqttLink(CloudCommandBox& inbox);
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;
    ~MqttLink();

    // Connects a new client, after releasing the one held before. Returns 0
    // once connected, else Paho's error or the broker's refusal code.
    int connect(const std::string& serverUri, const std::string& clientId, const BrokerCredentials& credentials);
    // Connected, as far as the library knows: it notices a lost connection
    // by itself, at the latest after the keep-alive interval.
    bool isConnected() const;
    // The token of the last message the library reported delivered; 0
    // before the first.
    int deliveredToken() const { return fMqttDeliveredToken; }
    // Publishes one message, QoS 1, not retained, and waits for the broker's
    // acknowledgement: 0 once it came within PUBLISH_WAIT_MS, else Paho's
    // error code. While an earlier message still waits for its
    // acknowledgement nothing is sent and the result is at once
    // MQTTCLIENT_MAX_MESSAGES_INFLIGHT (-4).
    int publish(const std::string& topic, const std::string& payload);
    // Subscribes the topic with QoS 1: 0, or Paho's error code.
    int subscribe(const std::string& topic);
    // Disconnects (waiting up to DISCONNECT_WAIT_MS for the broker) and
    // releases the client; nothing when none is held.
    void close();

    // A result of connect, publish or subscribe in words, for log lines.
    static std::string describe(int result);

private:
    friend struct MqttCallbacks;

    // A message published before is still not acknowledged.
    bool inFlight() const;

    CloudCommandBox& fInbox;
    void* fClient = nullptr;
    // Paho keeps pointers to these while its client lives.
    BrokerCredentials fCredentials;
    // Written by the library's thread: the connection is believed up (set
    // by a successful connect, cleared by a lost connection and by close),
    // and the last delivered token.
    std::atomic<bool> fMqttIsRunning{false};
    std::atomic<int> fMqttDeliveredToken{0};
};

}  // namespace tarvello
