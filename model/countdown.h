#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "qel/json.h"
#include "qel/object.h"

// Shutdown countdowns. A countdown runs down in wall-clock milliseconds from
// its length to zero and stays at zero until it is reset; a device has one per
// cause, and the active one with the least remaining time decides.
namespace tarvello {

enum class ShutdownCause : int32_t {
    None = 0,
    Manual = 1,
    EndAutonomy = 2,
    LoBattery = 3,
    Failure = 4,
    Scheduled = 5,
    Daskor = 6,
};

// Writes the name, or any other value as a signed number.
std::ostream& operator<<(std::ostream& out, ShutdownCause cause);

// One countdown of one cause. Idle (inactive, value -1) until started; a
// started countdown is never restarted before a reset, also at zero.
class Regressive : public qel::Object {
public:
    Regressive();
    explicit Regressive(ShutdownCause cause);
    Regressive(const Regressive& other);
    ~Regressive() override;

    static Regressive create(ShutdownCause cause);

    // "active=,cause=,value=,max=,initial=,inShutdown=" and a line break.
    std::string toString() const override;
    virtual void start(unsigned long length);
    virtual void disable();
    virtual void enable();
    virtual void reset();
    virtual void update();
    virtual Regressive& operator=(const Regressive& other);
    // The remaining milliseconds while active, else -1.
    virtual int64_t value() const;
    virtual ShutdownCause cause() const;
    virtual std::string causeAsStr() const;
    // JSON carries cause, value and the two flags; not max and initial.
    virtual Regressive& fromJson(const qel::JsonObject& json);
    virtual qel::JsonObject toJson() const;

    // The same steps at a given tick of the wall clock, in ms since the epoch.
    void startAt(unsigned long length, uint64_t tick);
    void updateAt(uint64_t tick);
    // Moves the tick of the start of a started countdown by `ms`, so that a
    // wall clock set by `ms` leaves its remaining time as it was.
    void shiftStart(int64_t ms);

    bool isActive() const { return fActive; }
    uint64_t initial() const { return fInitial; }
    int64_t storedValue() const { return fValue; }
    uint64_t max() const { return fMax; }
    bool inShutdown() const { return fInShutdown; }

private:
    friend class RegressiveCounter;

    // The f prefix frees value() and cause() for the operations of the interface.
    ShutdownCause fCause = ShutdownCause::None;
    bool fActive = false;
    uint64_t fInitial = 0;  // tick at which the countdown started
    int64_t fValue = -1;    // remaining ms; -1 when idle
    uint64_t fMax = 0;      // the length given to start
    bool fInShutdown = false;  // the engine has acted on the expiry
};

// One countdown for each cause from Manual to Daskor, never one for None.
// Per-cause operations ignore causes without an entry; no operation throws.
class RegressiveCounter : public qel::Object {
public:
    RegressiveCounter();
    RegressiveCounter(const RegressiveCounter& other);
    ~RegressiveCounter() override;

    std::string toString() const override;
    virtual RegressiveCounter& operator=(const RegressiveCounter& other);
    virtual bool isActive(ShutdownCause cause) const;
    virtual bool isActive() const;
    virtual bool isZero(ShutdownCause cause) const;
    virtual bool isZero() const;
    virtual void start(ShutdownCause cause, unsigned long length);
    virtual void reset(ShutdownCause cause);
    virtual void reset();
    virtual void disable(ShutdownCause cause);
    virtual void disable();
    virtual void enable(ShutdownCause cause);
    virtual void enable();
    virtual void update();
    // A copy of the deciding countdown, or Regressive() when none is active.
    virtual Regressive value() const;
    virtual bool inShutdown() const;
    // Marks only the deciding countdown.
    virtual void setInShutdown(bool inShutdown);
    // Whether the countdown of the cause is marked: it ran out and was acted
    // on, and has not been reset or started anew since.
    bool inShutdownOf(ShutdownCause cause) const;
    // A copy of the countdown of the cause; Regressive() for None.
    Regressive countdownOf(ShutdownCause cause) const;

    // The same steps at a given tick of the wall clock, in ms since the epoch.
    void startAt(ShutdownCause cause, unsigned long length, uint64_t tick);
    void updateAt(uint64_t tick);
    // Moves the start of every started countdown by `ms` (Regressive::shiftStart).
    void shiftStart(int64_t ms);

private:
    const Regressive* find(ShutdownCause cause) const;
    Regressive* find(ShutdownCause cause);
    // The active entry with the least value, the lower cause on a tie.
    const Regressive* deciding() const;
    template <typename Step>
    void forEach(Step step);

    std::map<ShutdownCause, Regressive> fCounters;
};

}  // namespace tarvello
