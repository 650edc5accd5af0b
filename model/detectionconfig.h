#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qel/object.h"

// What device detection tries: USB ids of HID and CDC devices and the serial
// settings to try. Filled by outside libraries and passed on by pointer, so
// member order and widths are a binary interface.
namespace tarvello {

// One USB vendor and product id pair.
class DetectionConfigUsb : public qel::Object {
public:
    int32_t vid;
    int32_t pid;

    DetectionConfigUsb() { clear(); }
    DetectionConfigUsb(const DetectionConfigUsb&) = default;
    ~DetectionConfigUsb() override = default;

    // "VID = 0001,PID = 00FF"
    std::string toString() const override;
    virtual DetectionConfigUsb& operator=(const DetectionConfigUsb&) = default;
    virtual void set(int vid, int pid);
    virtual void clear();
};

// One serial setting to try. The parity code and the time-out unit belong to
// the libraries that fill and use the record.
class DetectionConfigSer : public qel::Object {
public:
    int64_t baudrate;
    int32_t databits;
    int32_t stopbits;
    int32_t parity;
    int64_t timeout;

    DetectionConfigSer() { clear(); }
    DetectionConfigSer(const DetectionConfigSer&) = default;
    ~DetectionConfigSer() override = default;

    // "Baudrate = 2400,Databits = 8,Stopbits = 1,Parity = 0,Timeout = 40"
    std::string toString() const override;
    virtual DetectionConfigSer& operator=(const DetectionConfigSer&) = default;
    virtual void set(long baudrate, int databits, int stopbits, int parity, long timeout);
    virtual void clear();
};

class DetectionConfig : public qel::Object {
public:
    std::vector<DetectionConfigUsb> hid;
    std::vector<DetectionConfigUsb> cdc;
    std::vector<DetectionConfigSer> ser;

    DetectionConfig() = default;
    DetectionConfig(const DetectionConfig&) = default;
    ~DetectionConfig() override = default;

    // The non-empty lists in the order CDC, HID, serial, each as a header line
    // and one tab-indented line per element.
    std::string toString() const override;
    virtual DetectionConfig& operator=(const DetectionConfig&) = default;
    virtual void clear();
};

}  // namespace tarvello
