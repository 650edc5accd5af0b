#include "cloud/mqttlink.h"

#include <MQTTClient.h>

#include <cstring>

#include "cloud/cloudcommands.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {

constexpr int KEEP_ALIVE_SECONDS = 20;
constexpr int QOS_AT_LEAST_ONCE = 1;

// The broker's reasons for refusing a connection (CONNACK return codes).
const char* refusalText(int code)
{
    switch (code) {
    case 1:
        return "unacceptable protocol version";
    case 2:
        return "client identifier rejected";
    case 3:
        return "server unavailable";
    case 4:
        return "bad user name or password";
    case 5:
        return "not authorised";
    default:
        return nullptr;
    }
}

}  // namespace

// Runs on the library's thread.
struct MqttCallbacks {
    static void connectionLost(void* context, char*)
    {
        static_cast<MqttLink*>(context)->fMqttIsRunning = false;
    }

    static void delivered(void* context, MQTTClient_deliveryToken token)
    {
        static_cast<MqttLink*>(context)->fMqttDeliveredToken = token;
    }

    static int messageArrived(void* context, char* topic, int topicLength, MQTTClient_message* message)
    {
        try {
            // A length of 0 means the topic holds no zero byte and ends at
            // its first one.
            const size_t length = topicLength > 0 ? static_cast<size_t>(topicLength) : std::strlen(topic);
            const size_t payloadLength = message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
            CloudCommandBox& inbox = static_cast<MqttLink*>(context)->fInbox;
            if (message->retained)
                inbox.refuseRetained(topic, length);
            else
                inbox.receive(topic, length, message->payload, payloadLength);
        } catch (...) {
            // Nothing may unwind into the library; the message is dropped.
        }
        MQTTClient_freeMessage(&message);
        MQTTClient_free(topic);
        return 1;
    }
};

MqttLink::MqttLink(CloudCommandBox& inbox) : fInbox(inbox) {}

MqttLink::~MqttLink()
{
    close();
}

int MqttLink::connect(const std::string& serverUri, const std::string& clientId,
                      const BrokerCredentials& credentials)
{
    // One client at a time: a client left behind would keep its memory, and
    // its thread's view of this object, for the life of the process.
    close();
    fCredentials = credentials;
    MQTTClient client = nullptr;
    int result =
        MQTTClient_create(&client, serverUri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    if (result != MQTTCLIENT_SUCCESS)
        return result;
    fClient = client;
    result = MQTTClient_setCallbacks(client, this, &MqttCallbacks::connectionLost, &MqttCallbacks::messageArrived,
                                     &MqttCallbacks::delivered);
    if (result != MQTTCLIENT_SUCCESS)
        return result;

    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.keepAliveInterval = KEEP_ALIVE_SECONDS;
    options.cleansession = 1;
    if (!fCredentials.anonymous()) {
        options.username = fCredentials.username.c_str();
        options.password = fCredentials.password.empty() ? nullptr : fCredentials.password.c_str();
    }
    result = MQTTClient_connect(client, &options);
    fMqttIsRunning = result == MQTTCLIENT_SUCCESS;
    return result;
}

bool MqttLink::isConnected() const
{
    return fMqttIsRunning && fClient && MQTTClient_isConnected(fClient);
}

int MqttLink::publish(const std::string& topic, const std::string& payload)
{
    if (!fClient)
        return MQTTCLIENT_DISCONNECTED;
    // The library keeps one message in flight and would block the next
    // publish until the broker acknowledges the last one or the keep-alive
    // gives the connection up, however long that takes. A broker that let one
    // wait is not waited for again until it answers.
    if (inFlight())
        return MQTTCLIENT_MAX_MESSAGES_INFLIGHT;
    MQTTClient_message message = MQTTClient_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = QOS_AT_LEAST_ONCE;
    message.retained = 0;
    MQTTClient_deliveryToken token = 0;
    const int result = MQTTClient_publishMessage(fClient, topic.c_str(), &message, &token);
    if (result != MQTTCLIENT_SUCCESS)
        return result;
    return MQTTClient_waitForCompletion(fClient, token, PUBLISH_WAIT_MS);
}

bool MqttLink::inFlight() const
{
    MQTTClient_deliveryToken* tokens = nullptr;
    if (MQTTClient_getPendingDeliveryTokens(fClient, &tokens) != MQTTCLIENT_SUCCESS)
        return false;
    const bool pending = tokens != nullptr;
    MQTTClient_free(tokens);
    return pending;
}

int MqttLink::subscribe(const std::string& topic)
{
    if (!fClient)
        return MQTTCLIENT_DISCONNECTED;
    return MQTTClient_subscribe(fClient, topic.c_str(), QOS_AT_LEAST_ONCE);
}

void MqttLink::close()
{
    if (!fClient)
        return;
    MQTTClient client = fClient;
    fMqttIsRunning = false;
    MQTTClient_disconnect(client, DISCONNECT_WAIT_MS);
    MQTTClient_destroy(&client);
    fClient = nullptr;
}

std::string MqttLink::describe(int result)
{
    if (const char* refusal = refusalText(result))
        return std::string("refused by the broker: ") + refusal + " (" + std::to_string(result) + ")";
    const char* text = MQTTClient_strerror(result);
    return std::string(text ? text : "error") + " (" + std::to_string(result) + ")";
}

}  // namespace tarvello
