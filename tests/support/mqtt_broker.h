#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/started_program.h"

// An MQTT broker of the test's own and a test client for it. The broker is
// the machine's mosquitto program started by the test, never a broker a
// package started.
namespace testmqtt {

// mosquitto on a free loopback port with a configuration generated in
// `directory`: no anonymous clients, one user from a password file made with
// mosquitto_passwd, no persistence, its log in mosquitto.log there. Ended by
// its pid. A missing mosquitto fails with the package to install.
class MosquittoBroker {
public:
    MosquittoBroker(const std::string& directory, const std::string& user, const std::string& password);
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;
    ~MosquittoBroker();

    // Starts it, or again on the same port after kill(); returns once it
    // accepts connections. Throws std::runtime_error when it does not within
    // ten seconds.
    void start();
    // SIGKILL by its pid: the connections drop without a word.
    void kill();
    // SIGSTOP and SIGCONT: a broker that stops answering and comes back.
    void pause();
    void resume();

    uint16_t port() const { return fPort; }
    // "tcp://127.0.0.1:<port>".
    std::string uri() const;
    std::string log() const;

private:
    std::string fDirectory;
    uint16_t fPort;
    std::unique_ptr<sandbox::StartedProgram> fProcess;
};

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retained = false;
};

// A Paho client of the test: publishes, and keeps every message of its
// subscriptions in the order of arrival.
class MqttProbe {
public:
    // Connected and subscribed to `filter` (none when empty) with QoS 1 once
    // constructed; throws std::runtime_error otherwise.
    MqttProbe(const std::string& uri, const std::string& user, const std::string& password,
              const std::string& filter = "ups/#");
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;
    ~MqttProbe();

    // Waits for the broker's acknowledgement. A retained message is kept by
    // the broker and handed to every later subscriber.
    void publish(const std::string& topic, const std::string& payload, int qos = 1, bool retained = false);
    // Every message so far, oldest first.
    std::vector<ReceivedMessage> messages() const;
    // The first `count` messages once that many arrived, or all there are
    // after `limit`.
    std::vector<ReceivedMessage> waitForMessages(size_t count,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void clear();

private:
    friend struct ProbeCallbacks;

    void* fClient = nullptr;
    mutable std::mutex fLock;
    std::vector<ReceivedMessage> fMessages;
};

}  // namespace testmqtt
