#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "qel/json.h"
#include "qel/object.h"
#include "qel/serport.h"
#include "model/record.h"

// The device snapshot: what the system knows of one UPS at one moment. These
// records cross library boundaries by pointer, so their members, widths and
// virtual operations are laid out in a fixed order that every library shares.
namespace tarvello {

enum class PortType : int32_t { Unknown = 0, RS232 = 1, HID = 2, CDC = 3 };

enum class ProtocolType : int32_t { Unknown = 0, Pellox = 1, Dorv = 2, Kaviro = 3, Tumb = 4 };

// Battery charge-current level, stored in DeviceVars::icBattery.
enum class ChargeBatteryLevel : int32_t { Low = 0, High = 1 };

// Input-line sensitivity, stored in DeviceVars::lineSense. Devices also report
// Low and Normal as 11 and 12; 12 is the stored default.
enum class LineSensLevel : int32_t {
    VeryLow = 0,
    Low = 1,
    Normal = 2,
    High = 3,
    VeryHigh = 4,
    LowAlt = 11,
    NormalAlt = 12,
};

std::ostream& operator<<(std::ostream& out, PortType type);
std::ostream& operator<<(std::ostream& out, ProtocolType protocol);
std::ostream& operator<<(std::ostream& out, ChargeBatteryLevel level);
std::ostream& operator<<(std::ostream& out, LineSensLevel level);

// Where a device is attached.
class PortInfo : public qel::Object {
public:
    PortInfo();
    PortInfo(const PortInfo& other);
    PortInfo(const PortType& type, const char* path, const char* name, int vid, int pid);
    PortInfo(const PortType& type, const char* path, const qel::SerialPort::SerialConfig& config,
             const char* name, int vid, int pid);
    ~PortInfo() override;

    std::string toString() const override;
    // The file-name part of path; empty for a null or empty path.
    virtual std::string extractNameFromPath(const char* path, const PortType& type) const;
    virtual PortInfo& operator=(const PortInfo& other);
    // Empty or null texts and zero ids keep the values held before.
    virtual void set(const PortType& type, const char* path, const char* name, int vid, int pid);
    virtual void set(const PortType& type, const char* path, const qel::SerialPort::SerialConfig& config,
                     const char* name, int vid, int pid);
    virtual void clear();
    TAV_ENUM_TEXT_INTERFACE(type)
    virtual PortInfo& fromJson(const qel::JsonObject& json);
    virtual qel::JsonObject toJson() const;

    PortType type;
    std::string path;
    std::string name;
    int32_t vid;
    int32_t pid;
    qel::SerialPort::SerialConfig config;
    bool isSoftUsb;
};

// X(type, member, default, decimals in the text form), in declaration order.
#define TAV_DEVICE_VARS(X)           \
    X(float, vInput, 0, 1)           \
    X(float, vOutput, 0, 1)          \
    X(float, iOutput, 0, 1)          \
    X(float, pOutput, 0, 1)          \
    X(float, fOutput, 0, 1)          \
    X(float, vBattery, 0, 1)         \
    X(float, cBattery, 0, 0)         \
    X(float, temperature, 0, 1)      \
    X(int32_t, icBattery, 0, 0)      \
    X(int32_t, lineSense, 12, 0)     \
    X(int32_t, shutdownTimer, -1, 0) \
    X(int32_t, wakeupTimer, -1, 0)   \
    X(int32_t, nightoffTimer, -1, 0) \
    X(float, nominalVInput, 0, 0)    \
    X(float, nominalVOutput, 0, 0)   \
    X(float, nominalPOutput, 0, 0)   \
    X(float, nominalFOutput, 0, 0)   \
    X(float, nominalVBattery, 0, 0)  \
    X(int32_t, ledRed, 0, 0)         \
    X(int32_t, ledGreen, 0, 0)       \
    X(int32_t, ledBlue, 0, 0)        \
    X(bool, random, false, 0)        \
    X(int32_t, tDasko, 0, 0)         \
    X(int32_t, pDasko, 0, 0)

#define TAV_DECLARE_VAR(type, member, value, decimals) type member;

// The measured and reported values of a device, as the driver delivers them.
// Its text form is also the payload published for the measurements.
class DeviceVars : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceVars)
    TAV_DEVICE_VARS(TAV_DECLARE_VAR)
};

// Status bits; a bit's number is its place here, and other subsystems name
// events by it.
#define TAV_DEVICE_FLAGS(X)                                                                           \
    X(connected) X(inShutdown) X(opStartup) X(opBattery) X(opStandBy) X(opCheckup) X(opWarning)     \
    X(noVInput) X(loVInput) X(hiVInput) X(loFInput) X(hiFInput) X(noSyncInput) X(syncInput)          \
    X(noiseInput) X(hiPOutput) X(loBattery) X(maxBattery) X(noBattery) X(oldBattery) X(moreBattery) \
    X(lessBattery) X(shutdownTimerActive) X(remoteControlActive) X(noCalibrated)

// Fault bits, numbered likewise.
#define TAV_DEVICE_FAIL_FLAGS(X)                                                            \
    X(overtemp) X(internal) X(overload) X(shortcircuit) X(inverter) X(fan) X(tiristor)     \
    X(endBattery) X(loVInput) X(abnormalVOutput) X(hiPOutput) X(abnormalVBattery)

#define TAV_DECLARE_BIT(member) bool member : 1;

// Bit n of a set lies in byte n / 8 at position n % 8 after the virtual
// table pointer: one-bit members packed in declaration order.
class DeviceFlags : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceFlags)
    TAV_DEVICE_FLAGS(TAV_DECLARE_BIT)
};

class DeviceFailFlags : public qel::Object {
    TAV_RECORD_INTERFACE(DeviceFailFlags)
    TAV_DEVICE_FAIL_FLAGS(TAV_DECLARE_BIT)
};

// One UPS.
class Device : public qel::Object {
public:
    Device();
    Device(const Device& other);
    ~Device() override;

    std::string toString() const override;
    // Copies everything but the engine's three debounce members.
    virtual Device& operator=(const Device& other);
    virtual void clear();
    TAV_ENUM_TEXT_INTERFACE(protocol)
    virtual Device& fromJson(const qel::JsonObject& json);
    // An empty object when the record holds no device (empty id).
    virtual qel::JsonObject toJson() const;

    DeviceVars vars;
    DeviceFlags flags;
    DeviceFailFlags fail;
    std::string id;
    int32_t family;
    int32_t model;
    std::string version;
    std::string idPc;
    int64_t last;  // ms since the epoch; 0 when never read
    PortInfo port;
    ProtocolType protocol;
    std::string name;
    std::string userName;
    std::string userProd;
    // The engine's connection debounce: set by the constructors only; clear(),
    // assignment, the text and the JSON forms leave them alone.
    bool linkLost = false;
    int32_t linkUpCount = 0;
    int32_t linkLostCount = 0;
};

}  // namespace tarvello
