#pragma once

#include <cstdint>
#include <string>

#include "qel/object.h"

namespace tarvello {

// One balloon's worth of news about one device: a title naming the device, the
// status text and the shutdown text.
class NotifyMessage : public qel::Object {
public:
    NotifyMessage();
    NotifyMessage(std::string name, std::string msg, std::string shutdown);
    NotifyMessage(const NotifyMessage& other);
    ~NotifyMessage() override;

    virtual NotifyMessage& operator=(const NotifyMessage& other);
    virtual std::string id() const;
    virtual std::string name() const;
    virtual std::string msg() const;
    virtual std::string shutdown() const;
    // The status text, a line break when both are there, the shutdown text.
    virtual std::string getMessage() const;
    virtual bool hasMessage() const;
    virtual bool hasShutdown() const;

private:
    std::string fName;
    std::string fId;
    std::string fMsg;
    std::string fShutdown;
};

// Whether a balloon is on show: active from start() until its duration has
// passed on the monotonic clock, so a change of the wall clock neither cuts a
// balloon short nor holds the queue back.
class NotifyMessageStatus : public qel::Object {
public:
    NotifyMessageStatus();
    NotifyMessageStatus(const NotifyMessageStatus& other);
    ~NotifyMessageStatus() override;

    virtual NotifyMessageStatus& operator=(const NotifyMessageStatus& other);
    virtual void clear();
    // Clears once the duration has passed.
    virtual void update();
    virtual void start(uint64_t duration);
    virtual bool isActive() const;

private:
    bool fActive = false;
    int64_t fStartTick = 0;  // ms on the monotonic clock
    uint64_t fDuration = 0;  // ms
};

// The watch on one device's link: set when the link is seen lost, then
// counted once per tick until the loss is reported or the link is back.
class EventStatus : public qel::Object {
public:
    EventStatus();
    EventStatus(const EventStatus& other);
    ~EventStatus() override;

    virtual EventStatus& operator=(const EventStatus& other);
    virtual void clear();

    bool lost = false;
    int32_t count = 0;
};

}  // namespace tarvello
