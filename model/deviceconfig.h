#pragma once

#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "model/record.h"
#include "qel/json.h"
#include "qel/object.h"

// The catalogue record of one device model. Ranges, aliases and the pair
// lists travel only by pointer between libraries, so member order and widths
// of every class here are a binary interface.
namespace tarvello {

// A register range; prints as "Start = 1000, Size = 10".
class DeviceRange : public qel::Object {
    TAV_RECORD_COPY_INTERFACE(DeviceRange)
    virtual void set(unsigned start, unsigned size);
    virtual void clear();

    uint32_t start;
    uint32_t size;
};

// The capability flags in bit order, split around line sensitivity (bit 23),
// which the text form prints last.
#define TARVELLO_CAPABILITIES_BELOW_LINE_SENS(X)                                          \
    X(hasCBattery) X(hasChangeAutonomy) X(hasFOutput) X(hasFamily) X(hasICBattery)        \
    X(hasLineSens) X(hasIOutput) X(hasManualShutdown) X(hasStandBy) X(hasModel)           \
    X(hasNightOff) X(hasNominalFOutput) X(hasNominalPOutput) X(hasNominalVBattery)        \
    X(hasNominalVInput) X(hasNominalVOutput) X(hasPOutput) X(hasDaskor) X(hasSampIOutput) \
    X(hasSampVInput) X(hasSampVOutput) X(hasSetDischargeBattery) X(hasSetICBattery)
#define TARVELLO_CAPABILITIES_ABOVE_LINE_SENS(X) \
    X(hasShutdownTimer) X(hasTemperature) X(hasVBattery) X(hasVInput) X(hasVOutput) X(hasVersion) X(hasWakeUp)
#define TARVELLO_CAPABILITIES(X)              \
    TARVELLO_CAPABILITIES_BELOW_LINE_SENS(X) \
    X(hasSetLineSens)                         \
    TARVELLO_CAPABILITIES_ABOVE_LINE_SENS(X)

// 31 one-bit flags in one 32-bit word, bit 0 first; each tells whether the
// model offers the reading or function it names. JSON holds only the flags
// that are set, each as the number 1.
class DeviceCapabilities : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceCapabilities)

#define TARVELLO_CAPABILITY_BIT(name) uint32_t name : 1;
    TARVELLO_CAPABILITIES(TARVELLO_CAPABILITY_BIT)
#undef TARVELLO_CAPABILITY_BIT
};

// A named value; prints as "\"name\" = \"value\"". A null text given to
// set() stands for the empty text.
class DevicePair : public qel::Object {
    TAV_RECORD_COPY_INTERFACE(DevicePair)
    virtual void clear();
    virtual void set(const char* name, const char* value);
    virtual void set(const std::string& name, const std::string& value);

    std::string name;
    std::string value;
};

// A named register, or one bit of it; prints as "\"name\" = \"0010\"",
// then ", bit = 3" for a single bit. A null name stands for the empty text.
class DeviceAlias : public qel::Object {
    TAV_RECORD_COPY_INTERFACE(DeviceAlias)
    virtual void clear();
    virtual void set(const char* name, unsigned value, int bit);
    virtual void set(const std::string& name, unsigned value, int bit);

    static constexpr int WHOLE_REGISTER = -1;

    std::string name;
    uint32_t value;
    int32_t bit;
};

// Text: a line feed, then one line each for family, model, name,
// capabilities, ranges, aliases and the four pair lists. Only family, model,
// name and the flags have a JSON form: "family" and "model" only when known,
// "name" only when not empty, "caps" always; reading clears first, so a
// missing key reads as 0 or the empty text and the lists stay empty.
class DeviceConfig : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceConfig)

    static constexpr int UNKNOWN = -1;

    int32_t family;
    int32_t model;
    std::string name;
    DeviceCapabilities caps;
    std::vector<DeviceRange> ranges;
    std::map<std::string, DeviceAlias> aliases;
    std::map<std::string, DevicePair> consts;
    std::map<std::string, DevicePair> vars;
    std::map<std::string, DevicePair> flags;
    std::map<std::string, DevicePair> actions;
};

}  // namespace tarvello
