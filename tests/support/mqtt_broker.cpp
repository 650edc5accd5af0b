#include "support/mqtt_broker.h"

#include <MQTTClient.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qel/process_unix.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace testmqtt {

namespace {

const char* const MOSQUITTO = "/usr/sbin/mosquitto";

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool accepts(uint16_t port)
{
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return connected;
}

std::string currentUser()
{
    const passwd* entry = getpwuid(geteuid());
    if (!entry)
        throw std::runtime_error("MosquittoBroker: no name for this user");
    return entry->pw_name;
}

}  // namespace

MosquittoBroker::MosquittoBroker(const std::string& directory, const std::string& user,
                                 const std::string& password)
    : fDirectory(directory), fPort(sandbox::freeLoopbackPort())
{
    if (access(MOSQUITTO, X_OK) != 0 || qel::systemProgramPath("mosquitto_passwd").empty())
        throw std::runtime_error("mosquitto is missing: install the Debian packages mosquitto and "
                                 "mosquitto-clients (scripts/setup)");
    const std::string passwords = fDirectory + "/passwd";
    const qel::ProcessResult made =
        qel::runProcess({"mosquitto_passwd", "-c", "-b", passwords, user, password});
    if (made.error != 0 || made.status != 0)
        throw std::runtime_error("mosquitto_passwd failed: " + made.output);
    chmod(passwords.c_str(), 0600);

    // As root mosquitto would drop to its own user, who cannot read the
    // password file; it keeps this process's user instead.
    std::ofstream(fDirectory + "/mosquitto.conf") << "listener " << fPort << " 127.0.0.1\n"
                                                  << "allow_anonymous false\n"
                                                  << "password_file " << passwords << "\n"
                                                  << "persistence false\n"
                                                  << "user " << currentUser() << "\n"
                                                  << "log_dest file " << fDirectory << "/mosquitto.log\n"
                                                  << "log_type all\n"
                                                  << "connection_messages true\n";
}

MosquittoBroker::~MosquittoBroker() = default;

void MosquittoBroker::start()
{
    fProcess = std::make_unique<sandbox::StartedProgram>(
        MOSQUITTO, std::vector<std::string>{"-c", fDirectory + "/mosquitto.conf"}, fDirectory + "/mosquitto.out");
    auto ended = [this] { return fProcess->waitForExit(std::chrono::milliseconds(0)).has_value(); };
    const bool up = waitUntil([&] { return ended() || accepts(fPort); }, std::chrono::seconds(10));
    if (!up || ended())
        throw std::runtime_error("mosquitto did not start on port " + std::to_string(fPort) + ":\n" +
                                 readText(fDirectory + "/mosquitto.out") + log());
}

void MosquittoBroker::kill()
{
    if (fProcess)
        fProcess->kill();
}

void MosquittoBroker::pause()
{
    fProcess->signal(SIGSTOP);
}

void MosquittoBroker::resume()
{
    fProcess->signal(SIGCONT);
}

std::string MosquittoBroker::uri() const
{
    return "tcp://127.0.0.1:" + std::to_string(fPort);
}

std::string MosquittoBroker::log() const
{
    return readText(fDirectory + "/mosquitto.log");
}

// Runs on the probe client's thread.
struct ProbeCallbacks {
    static int messageArrived(void* context, char* topic, int topicLength, MQTTClient_message* message)
    {
        auto* probe = static_cast<MqttProbe*>(context);
        ReceivedMessage received;
        received.topic = topicLength > 0 ? std::string(topic, static_cast<size_t>(topicLength)) : topic;
        received.payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
        received.qos = message->qos;
        received.retained = message->retained != 0;
        {
            const std::lock_guard<std::mutex> lock(probe->fLock);
            probe->fMessages.push_back(received);
        }
        MQTTClient_freeMessage(&message);
        MQTTClient_free(topic);
        return 1;
    }
};

MqttProbe::MqttProbe(const std::string& uri, const std::string& user, const std::string& password,
                     const std::string& filter)
{
    static std::atomic<int> count{0};
    const std::string id = "probe-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    MQTTClient client = nullptr;
    if (MQTTClient_create(&client, uri.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTCLIENT_SUCCESS)
        throw std::runtime_error("MqttProbe: cannot create a client for " + uri);
    fClient = client;
    MQTTClient_setCallbacks(client, this, nullptr, &ProbeCallbacks::messageArrived, nullptr);
    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.cleansession = 1;
    options.username = user.c_str();
    options.password = password.c_str();
    int result = MQTTClient_connect(client, &options);
    if (result == MQTTCLIENT_SUCCESS && !filter.empty())
        result = MQTTClient_subscribe(client, filter.c_str(), 1);
    if (result != MQTTCLIENT_SUCCESS) {
        MQTTClient_destroy(&client);
        throw std::runtime_error("MqttProbe: cannot connect to " + uri + ": " + std::to_string(result));
    }
}

MqttProbe::~MqttProbe()
{
    MQTTClient client = fClient;
    MQTTClient_disconnect(client, 1000);
    MQTTClient_destroy(&client);
}

void MqttProbe::publish(const std::string& topic, const std::string& payload, int qos, bool retained)
{
    MQTTClient_deliveryToken token = 0;
    const int result = MQTTClient_publish(fClient, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                          qos, retained ? 1 : 0, &token);
    if (result != MQTTCLIENT_SUCCESS || MQTTClient_waitForCompletion(fClient, token, 5000) != MQTTCLIENT_SUCCESS)
        throw std::runtime_error("MqttProbe: publishing to " + topic + " failed");
}

std::vector<ReceivedMessage> MqttProbe::messages() const
{
    const std::lock_guard<std::mutex> lock(fLock);
    return fMessages;
}

std::vector<ReceivedMessage> MqttProbe::waitForMessages(size_t count, std::chrono::milliseconds limit) const
{
    waitUntil([&] { return messages().size() >= count; }, limit);
    std::vector<ReceivedMessage> received = messages();
    if (received.size() > count)
        received.resize(count);
    return received;
}

void MqttProbe::clear()
{
    const std::lock_guard<std::mutex> lock(fLock);
    fMessages.clear();
}

}  // namespace testmqtt
