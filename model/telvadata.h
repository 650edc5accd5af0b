#pragma once

#include <cstdint>
#include <string>

#include "model/countdown.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicesettings.h"
#include "model/record.h"
#include "qel/json.h"
#include "qel/object.h"

// What is kept about one device between two readings, the computers that run
// the service, and the status and fault bits that changed between two
// readings. All cross library boundaries by pointer, so member order and
// widths are a binary interface.
namespace tarvello {

// Prints one "<member>: {...}," line per member, the single countdowns
// before the counter, then "remoteCtrlTimer = <tick>". Clearing clears the
// snapshots, catalogue record and settings; the countdowns go idle and keep
// their causes.
class TelvaData : public qel::Object {
    TAV_SETTINGS_INTERFACE(TelvaData)

    static constexpr int64_t NO_REMOTE_WAIT = -1;

    Device actualState;
    Device oldState;
    DeviceConfig config;
    DeviceShutCfg shutCfg;
    RegressiveCounter regressiveCounter;
    Regressive actualRegressive;  // the deciding countdown as last read
    Regressive oldRegressive;     // the same, for the reading before
    // Tick at which the engine began to wait on a remote-control request.
    int64_t remoteCtrlTimer;
};

// Prints "monVersion=...,apiVersion=...,...,upTime=..." with "<unknown>" for
// every empty text and zero number.
class Computer : public qel::Object {
    TAV_RECORD_COPY_INTERFACE(Computer)
    virtual void clear();
    virtual bool empty() const;
    // A missing key reads as the empty text or 0.
    virtual Computer& fromJson(const qel::JsonObject& json);
    // Leaves out every empty text and zero number.
    virtual qel::JsonObject toJson() const;

    std::string monVersion;
    std::string apiVersion;
    std::string osVersion;
    std::string hostname;
    std::string ip;
    uint32_t port;
    int64_t upTime;  // ms since the epoch at which the service's web server started
};

// The status and fault bits that turned on and off between two snapshots of
// one device; the notifier and the cloud connector find events with it.
class TelvaFlagsComparator : public qel::Object {
public:
    TelvaFlagsComparator();
    TelvaFlagsComparator(const TelvaFlagsComparator& other);
    ~TelvaFlagsComparator() override;

    virtual TelvaFlagsComparator& operator=(const TelvaFlagsComparator& other);
    virtual void clear();
    // Replaces the four sets with the changes from previous to current.
    virtual void update(const Device& previous, const Device& current);
    virtual DeviceFailFlags getFailOn() const;
    virtual DeviceFailFlags getFailOff() const;
    virtual DeviceFlags getFlagsOn() const;
    virtual DeviceFlags getFlagsOff() const;

private:
    DeviceFailFlags fFailOn;
    DeviceFailFlags fFailOff;
    DeviceFlags fFlagsOn;
    DeviceFlags fFlagsOff;
};

}  // namespace tarvello
