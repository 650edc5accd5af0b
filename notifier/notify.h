#pragma once

#include <deque>
#include <string>
#include <vector>

#include "bindings/libclient.h"
#include "bindings/libconfig.h"
#include "model/clientconfig.h"
#include "model/countdown.h"
#include "notifier/devicewatch.h"
#include "notifier/notifymessage.h"
#include "qel/logger.h"
#include "qel/object.h"

namespace tarvello {

// The engine of the desktop notifier: connects to the service through
// client.so, and on every tick of its front end queues the news of every
// device as messages for the front end to show. Everything runs on the front
// end's thread.
class Notify : public qel::Object {
public:
    // Works in `installDir` (with a trailing '/'): its libraries, its
    // configuration and its log folder. Makes the log folder and logs to it
    // on its own logger until started.
    explicit Notify(std::string installDir);
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    ~Notify() override;

    // One message per device known, in id order; none before start.
    virtual std::vector<NotifyMessage> getNotifyMessages();
    // Queues every message of this tick that has something to say.
    virtual void updateNotifyStatus();
    virtual void createLogPath();

    // What the front end shows; the engine calls none of them.
    virtual void noBatteryEvent(const char* id, const char* name) = 0;
    virtual void lessBatteryEvent(const char* id, const char* name) = 0;
    virtual void moreBatteryEvent(const char* id, const char* name) = 0;
    virtual void shutdownEvent(const char* id, const char* name, ShutdownCause cause, long counter,
                               const char* text) = 0;
    virtual void showMessage(const char* text) = 0;

    // The install directory's log folder, with a trailing '/'.
    virtual std::string getLogPath() const;
    // Reads the configuration, loads client.so and connects to the service;
    // nothing while running. Throws what failed, logged first.
    virtual void start();
    // Back on its own logger, client.so unloaded, devices and queue
    // forgotten; nothing unless running.
    virtual void stop();
    // Waits while running; front ends run their own loop instead.
    virtual int exec();
    virtual bool isRunning() const;
    virtual qel::Logger* logger() const;

protected:
    const ClientConfig& clientConfig() const { return fClientConfig; }
    NotifyMessageStatus& messageStatus() { return fMessageStatus; }
    std::deque<NotifyMessage>& messageQueue() { return fMessageQueue; }

private:
    void readClientConfig();
    // The library's logger of that name (the program's own when the library
    // has none), configured to write its file of the configuration at its
    // level.
    qel::Logger* takeClientLogger(const char* name, const std::string& file, qel::LogLevel level);

    const std::string fInstallDir;
    bool fRunning = false;
    LibClient fLibClient;
    LibConfig fLibConfig;
    ClientConfig fClientConfig;
    DeviceWatch fWatch;
    qel::Logger* fOwnLogger;
    qel::Logger* fLogger;
    qel::LoggerConfig fLoggerConfig;
    NotifyMessageStatus fMessageStatus;
    // Oldest first; unbounded.
    std::deque<NotifyMessage> fMessageQueue;
};

}  // namespace tarvello
