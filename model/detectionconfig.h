#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/record.h"
#include "qel/object.h"

// What device detection tries: USB ids of HID and CDC devices and the serial
// settings to try. Filled by outside libraries and passed on by pointer, so
// member order and widths are a binary interface.
namespace tarvello {

// One USB vendor and product id pair; prints as "VID = 0001,PID = 00FF".
class DetectionConfigUsb : public qel::Object {
    TAV_RECORD_COPY_INTERFACE(DetectionConfigUsb)
    virtual void set(int vid, int pid);
    virtual void clear();

    int32_t vid;
    int32_t pid;
};

// One serial setting to try. The parity code and the time-out unit belong to
// the libraries that fill and use the record.
class DetectionConfigSer : public qel::Object {
    TAV_RECORD_COPY_INTERFACE(DetectionConfigSer)
    virtual void set(long baudrate, int databits, int stopbits, int parity, long timeout);
    // 2400 baud, 8 data bits, 1 stop bit, parity 0, time-out 40.
    virtual void clear();

    int64_t baudrate;
    int32_t databits;
    int32_t stopbits;
    int32_t parity;
    int64_t timeout;
};

// Prints the non-empty lists in the order CDC, HID, serial, each as a header
// line and one tab-indented line per element.
class DetectionConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(DetectionConfig)

    std::vector<DetectionConfigUsb> hid;
    std::vector<DetectionConfigUsb> cdc;
    std::vector<DetectionConfigSer> ser;
};

}  // namespace tarvello
