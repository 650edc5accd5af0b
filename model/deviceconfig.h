#pragma once

#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "qel/json.h"
#include "qel/object.h"

// The catalogue record of one device model. Ranges, aliases and the pair
// lists travel only by pointer between libraries, so member order and widths
// of every class here are a binary interface.
namespace tarvello {

// A register range.
class DeviceRange : public qel::Object {
public:
    uint32_t start;
    uint32_t size;

    DeviceRange() { clear(); }
    DeviceRange(const DeviceRange&) = default;
    ~DeviceRange() override = default;

    // "Start = 1000, Size = 10"
    std::string toString() const override;
    virtual DeviceRange& operator=(const DeviceRange&) = default;
    virtual void set(unsigned start, unsigned size);
    virtual void clear();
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
// model offers the reading or function it names.
class DeviceCapabilities : public qel::Object {
public:
#define TARVELLO_CAPABILITY_BIT(name) uint32_t name : 1;
    TARVELLO_CAPABILITIES(TARVELLO_CAPABILITY_BIT)
#undef TARVELLO_CAPABILITY_BIT

    DeviceCapabilities() { clear(); }
    DeviceCapabilities(const DeviceCapabilities&) = default;
    ~DeviceCapabilities() override = default;

    // "hasCBattery = 0, hasChangeAutonomy = 0, ..." with hasSetLineSens last.
    std::string toString() const override;
    virtual DeviceCapabilities& operator=(const DeviceCapabilities&) = default;
    virtual void clear();
    // Every key read with the lenient flag rules; a missing key clears its flag.
    virtual DeviceCapabilities& fromJson(const qel::JsonObject& object);
    // Only the flags that are set, each as the number 1.
    virtual qel::JsonObject toJson() const;
};

// A named value.
class DevicePair : public qel::Object {
public:
    std::string name;
    std::string value;

    DevicePair() = default;
    DevicePair(const DevicePair&) = default;
    ~DevicePair() override = default;

    // "\"name\" = \"value\""
    std::string toString() const override;
    virtual DevicePair& operator=(const DevicePair&) = default;
    virtual void clear();
    // A null text stands for the empty text.
    virtual void set(const char* name, const char* value);
    virtual void set(const std::string& name, const std::string& value);
};

// A named register, or one bit of it.
class DeviceAlias : public qel::Object {
public:
    static constexpr int WHOLE_REGISTER = -1;

    std::string name;
    uint32_t value;
    int32_t bit;

    DeviceAlias() { clear(); }
    DeviceAlias(const DeviceAlias&) = default;
    ~DeviceAlias() override = default;

    // "\"name\" = \"0010\"", then ", bit = 3" for a single bit.
    std::string toString() const override;
    virtual DeviceAlias& operator=(const DeviceAlias&) = default;
    virtual void clear();
    // A null name stands for the empty text.
    virtual void set(const char* name, unsigned value, int bit);
    virtual void set(const std::string& name, unsigned value, int bit);
};

class DeviceConfig : public qel::Object {
public:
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

    DeviceConfig() { clear(); }
    DeviceConfig(const DeviceConfig&) = default;
    ~DeviceConfig() override = default;

    // A line feed, then one line each for family, model, name, capabilities,
    // ranges, aliases and the four pair lists.
    std::string toString() const override;
    virtual DeviceConfig& operator=(const DeviceConfig&) = default;
    // Family and model unknown (-1), name "AUTO", no flags, empty lists.
    virtual void clear();
    // Only family, model, name and the flags have a JSON form; a missing key
    // reads as 0 or the empty text, and the lists stay empty.
    virtual DeviceConfig& fromJson(const qel::JsonObject& object);
    // "family" and "model" only when known, "name" only when not empty,
    // "caps" always.
    virtual qel::JsonObject toJson() const;
};

}  // namespace tarvello
