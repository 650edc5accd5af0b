/*
 * Holds the plain value types the notifier passes between the watch and the front end: a message's
 * texts, the timing of the balloon on show and one device's link watch. Balloon timing reads the
 * steady clock in milliseconds.
 */
#include "notifier/notifymessage.h"

#include <chrono>
#include <utility>

#include "qel/appguard.h"

namespace tarvello {

namespace {

int64_t monotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

NotifyMessage::NotifyMessage() = default;

NotifyMessage::NotifyMessage(std::string name, std::string msg, std::string shutdown)
    : fName(std::move(name)), fMsg(std::move(msg)), fShutdown(std::move(shutdown))
{
}

NotifyMessage::NotifyMessage(const NotifyMessage& other) = default;

NotifyMessage::~NotifyMessage() = default;

NotifyMessage& NotifyMessage::operator=(const NotifyMessage& other) = default;

std::string NotifyMessage::id() const
{
    return fId;
}

std::string NotifyMessage::name() const
{
    return fName;
}

std::string NotifyMessage::msg() const
{
    return fMsg;
}

std::string NotifyMessage::shutdown() const
{
    return fShutdown;
}

std::string NotifyMessage::getMessage() const
{
    // Example: status "A" and shutdown "B" give "A\nB"; with only "B", just "B".
    return fMsg + (hasMessage() && hasShutdown() ? "\n" : "") + fShutdown;
}

bool NotifyMessage::hasMessage() const
{
    return !fMsg.empty();
}

bool NotifyMessage::hasShutdown() const
{
    return !fShutdown.empty();
}

NotifyMessageStatus::NotifyMessageStatus() = default;

NotifyMessageStatus::NotifyMessageStatus(const NotifyMessageStatus& other) = default;

NotifyMessageStatus::~NotifyMessageStatus() = default;

NotifyMessageStatus& NotifyMessageStatus::operator=(const NotifyMessageStatus& other) = default;

void NotifyMessageStatus::clear()
{
    fActive = false;
    fStartTick = 0;
    fDuration = 0;
}

void NotifyMessageStatus::update()
{
    // Example: start(5000) at 1000 ms, then update at 6000 ms clears, as 5000 reaches the
    // duration; at 5999 the balloon stays active. The steady clock never goes back, so the
    // difference cast to unsigned is never negative.
    if (fActive && static_cast<uint64_t>(monotonicMilliseconds() - fStartTick) >= fDuration)
        clear();
}

void NotifyMessageStatus::start(uint64_t duration)
{
    fDuration = duration;
    fStartTick = monotonicMilliseconds();
    fActive = true;
}

bool NotifyMessageStatus::isActive() const
{
    return fActive;
}

EventStatus::EventStatus() = default;

EventStatus::EventStatus(const EventStatus& other) = default;

EventStatus::~EventStatus() = default;

EventStatus& EventStatus::operator=(const EventStatus& other) = default;

void EventStatus::clear()
{
    lost = false;
    count = 0;
}

}  // namespace tarvello
