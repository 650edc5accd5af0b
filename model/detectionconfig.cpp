/*
 * Gives the detection records their one-line text forms and reset values. DetectionConfig's text
 * is built from its three lists through listText, one block per non-empty list.
 */
#include "model/detectionconfig.h"

#include "model/recordfields.h"
#include "qel/appguard.h"

namespace tarvello {

TAV_RECORD_COPYABLE(DetectionConfigUsb)

std::string DetectionConfigUsb::toString() const
{
    return "VID = " + hex4(vid) + ",PID = " + hex4(pid);
}

void DetectionConfigUsb::set(int vid, int pid)
{
    this->vid = vid;
    this->pid = pid;
}

void DetectionConfigUsb::clear()
{
    set(0, 0);
}

TAV_RECORD_COPYABLE(DetectionConfigSer)

std::string DetectionConfigSer::toString() const
{
    return "Baudrate = " + std::to_string(baudrate) + ",Databits = " + std::to_string(databits) +
           ",Stopbits = " + std::to_string(stopbits) + ",Parity = " + std::to_string(parity) +
           ",Timeout = " + std::to_string(timeout);
}

void DetectionConfigSer::set(long baudrate, int databits, int stopbits, int parity, long timeout)
{
    this->baudrate = baudrate;
    this->databits = databits;
    this->stopbits = stopbits;
    this->parity = parity;
    this->timeout = timeout;
}

void DetectionConfigSer::clear()
{
    set(2400, 8, 1, 0, 40);
}

namespace {
template <class Element>
std::string listText(const char* header, const std::vector<Element>& elements)
{
    // An empty list adds nothing, not even its header, so a config with all three lists empty
    // prints as the empty text.
    if (elements.empty()) {
        return {};
    }
    std::string text = std::string(header) + "\n";
    for (const Element& element : elements) {
        // Each element's text goes on its own line behind a tab, under the header line.
        text += "\t" + element.toStr() + "\n";
    }
    return text;
}
}  // namespace

TAV_RECORD_COPYABLE(DetectionConfig)

std::string DetectionConfig::toString() const
{
    return listText("USB/CDC:", cdc) + listText("USB/HID:", hid) + listText("Serial :", ser);
}

// Only empties the three lists, so the elements themselves are destroyed rather than reset to
// their clear() values.
void DetectionConfig::clear()
{
    hid.clear();
    cdc.clear();
    ser.clear();
}

}  // namespace tarvello
