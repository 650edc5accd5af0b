/*
 * Holds the portable part of SerialPort: the line settings record with its defaults and copying,
 * the open and copy rules that carry settings across a close, and the discovery of serial devices.
 * Discovery walks the "/dev" folder below a SerialDeviceSource's root and keeps names with the
 * wanted prefixes. It asks for USB ids first through udevadm's property list, then through the
 * sysfs modalias, and keeps the paths whose ids match and whose device answers. All system access
 * goes through the source, so the same path runs over fixture folders.
 */
#include "qel/serport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "qel/appguard.h"
#include "qel/file.h"
#include "qel/string.h"

namespace qel {

// ---- SerialConfig ----

SerialPort::SerialConfig::SerialConfig()
{
    // The defaults come from clear(), so a fresh config and a closed port hold the same settings:
    // 2400 bps, 8 data bits, 1 stop bit, no parity, a 40 ms time-out.
    clear();
}

SerialPort::SerialConfig::SerialConfig(const SerialConfig& other)
    : Object(other),
      fBaudrate(other.fBaudrate),
      fDatabits(other.fDatabits),
      fStopbits(other.fStopbits),
      fParity(other.fParity),
      fTimeout(other.fTimeout)
{
}

SerialPort::SerialConfig::~SerialConfig() = default;

SerialPort::SerialConfig& SerialPort::SerialConfig::operator=(const SerialConfig& other)
{
    Object::operator=(other);
    fBaudrate = other.fBaudrate;
    fDatabits = other.fDatabits;
    fStopbits = other.fStopbits;
    fParity = other.fParity;
    fTimeout = other.fTimeout;
    return *this;
}

std::string SerialPort::SerialConfig::toString() const
{
    return "baudrate(bps)=" + std::to_string(fBaudrate) + ", databits=" + std::to_string(fDatabits) +
           ", stopbits=" + std::to_string(fStopbits) + ", parity=" + std::to_string(fParity) +
           ", timeout(ms)=" + std::to_string(fTimeout);
}

void SerialPort::SerialConfig::set(long baudrate, int databits, int stopbits, int parity, long timeout)
{
    // Every field but the baud rate keeps its value when passed -1; e.g. set(9600, -1, 2, -1, -1)
    // gives 9600 bps and 2 stop bits, with the old data bits, parity and time-out.
    constexpr int KEEP = -1;
    fBaudrate = baudrate;
    if (databits != KEEP)
        fDatabits = databits;
    if (stopbits != KEEP)
        fStopbits = stopbits;
    if (parity != KEEP)
        fParity = parity;
    if (timeout != KEEP)
        fTimeout = timeout;
}

void SerialPort::SerialConfig::clear()
{
    fBaudrate = 2400;
    fDatabits = 8;
    fStopbits = 1;
    fParity = 0;
    fTimeout = 40;
}

#define QEL_SERIAL_CONFIG_FIELD(Type, name, member)                                \
    Type SerialPort::SerialConfig::name() const { return member; }                 \
    void SerialPort::SerialConfig::name(const Type& value) { member = value; }

QEL_SERIAL_CONFIG_FIELD(long, baudrate, fBaudrate)
QEL_SERIAL_CONFIG_FIELD(int, databits, fDatabits)
QEL_SERIAL_CONFIG_FIELD(int, stopbits, fStopbits)
QEL_SERIAL_CONFIG_FIELD(int, parity, fParity)
QEL_SERIAL_CONFIG_FIELD(long, timeout, fTimeout)
#undef QEL_SERIAL_CONFIG_FIELD

// ---- SerialPort: the portable part ----

SerialPort::SerialPort() : fHandle(-1), fAttributes{} {}

// The copy starts with handle -1 and takes only the settings, so each object closes only the
// descriptor it opened itself.
SerialPort::SerialPort(const SerialPort& other) : Port(), fConfig(other.fConfig), fHandle(-1), fAttributes{} {}

SerialPort::~SerialPort()
{
    close();
}

SerialPort& SerialPort::operator=(const SerialPort& other)
{
    if (this != &other) {
        // close() resets the held settings to the defaults, so the other's settings are copied
        // after it, not before.
        close();
        fConfig = other.fConfig;
    }
    return *this;
}

std::string SerialPort::toString() const
{
    return Port::toString() + ", " + fConfig.toString();
}

void SerialPort::open(const char* path, const SerialConfig& cfg)
{
    // close() resets fConfig to the defaults, so cfg is stored only after it; open(path) then
    // applies fConfig through configure().
    close();
    fConfig = cfg;
    open(path);
}

void SerialPort::open(const std::string& path, const SerialConfig& cfg)
{
    open(path.c_str(), cfg);
}

bool SerialPort::isOpen() const
{
    return fHandle != -1;
}

SerialPort::SerialConfig SerialPort::config() const
{
    return fConfig;
}

void SerialPort::resetPin(SerialPin pin)
{
    setPin(pin, false);
}

// ---- Discovery ----

namespace {

// Bytes read at most from a sysfs file.
constexpr size_t SYSFS_READ_LIMIT = 4096;

// The up to four hexadecimal digits after `key` in udevadm's property list.
int propertyHexId(const std::string& properties, const char* key)
{
    const size_t at = properties.find(key);
    if (at == std::string::npos)
        return 0;
    // A missing key gives 0, the same as an unknown id; the digits are taken from just after the
    // key, e.g. "ID_VENDOR_ID=0403" yields the text "0403".
    return String::hexToInt(properties.substr(at + std::char_traits<char>::length(key), 4), 0);
}

// "usb:vVVVVpPPPP..." from a device's modalias.
void parseUsbModalias(const std::string& modalias, int& vid, int& pid)
{
    // Needs "usb:v", 4 digits, 'p' and 4 digits, 14 characters with the 'p' at index 9; e.g.
    // "usb:v0403p6001d..." gives the vid text "0403" and the pid text "6001". Anything else leaves
    // vid and pid as they were.
    if (modalias.size() < 14 || modalias.compare(0, 5, "usb:v") != 0 || modalias[9] != 'p')
        return;
    vid = String::hexToInt(modalias.substr(5, 4), 0);
    pid = String::hexToInt(modalias.substr(10, 4), 0);
}

std::string readHead(const std::string& path, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    // A missing or unreadable file leaves the stream failed with gcount 0, so the result is empty
    // rather than an error; the text is shrunk to what was actually read.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

bool idsMatch(int wantVid, int wantPid, int vid, int pid)
{
    // A vid below 1 matches every device whatever its pid; with a vid given, a pid below 1 accepts
    // any product of that vendor.
    if (wantVid < 1)
        return true;
    return vid == wantVid && (wantPid < 1 || pid == wantPid);
}

bool hasAnyPrefix(const std::string& name, const std::vector<std::string>& prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return name.compare(0, prefix.size(), prefix) == 0; });
}

}  // namespace

void SerialPort::getVidPidByPath(const char* path, int& vid, int& pid)
{
    getVidPidByPath(path, vid, pid, SerialDeviceSource::system());
}

void SerialPort::getVidPidByPath(const char* path, int& vid, int& pid, const SerialDeviceSource& source)
{
    // Both ids start at 0, so a null or empty path, or any failure below, reports the device as
    // unknown.
    vid = 0;
    pid = 0;
    if (!path || !*path)
        return;
    try {
        const std::string properties = source.readCommand({"udevadm", "info", "-q", "property", "-n", path});
        vid = propertyHexId(properties, "ID_VENDOR_ID=");
        pid = propertyHexId(properties, "ID_MODEL_ID=");
        // When udevadm's answer lacks either id, the modalias below the source's root is tried; it
        // overwrites both ids only when it parses.
        if (vid == 0 || pid == 0) {
            const std::string modalias = source.root + "/sys/class/tty/" + File::extractFileName(path) +
                                         "/device/modalias";
            parseUsbModalias(readHead(modalias, SYSFS_READ_LIMIT), vid, pid);
        }
    } catch (...) {
        // Discovery never fails: an unknown device keeps the ids it has.
    }
}

std::vector<std::string> SerialPort::enumerate()
{
    return enumerate(0, 0);
}

std::vector<std::string> SerialPort::enumerate(int vid, int pid)
{
    return enumerate(vid, pid, SerialDeviceSource::system());
}

std::vector<std::string> SerialPort::enumerate(int vid, int pid, const SerialDeviceSource& source)
{
    // Both ids non-zero select the USB adapter names; with either id 0, only "ttyS" names are
    // looked at, and idsMatch still filters them by the vid given.
    const std::vector<std::string> prefixes =
        (vid != 0 && pid != 0) ? std::vector<std::string>{"ttyACM", "ttyUSB"} : std::vector<std::string>{"ttyS"};
    std::vector<std::string> found;
    try {
        std::error_code error;
        // The error_code form of the iterator ends the walk at the first error instead of
        // throwing, so an unreadable folder gives an empty or partial list.
        for (std::filesystem::directory_iterator entry(source.root + "/dev/", error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (!hasAnyPrefix(name, prefixes))
                continue;
            // udevadm and the presence test get the path below "/dev/" without the root; only the
            // sysfs read adds the root.
            const std::string path = "/dev/" + name;
            int deviceVid = 0;
            int devicePid = 0;
            getVidPidByPath(path.c_str(), deviceVid, devicePid, source);
            // The && asks for presence only after the ids match, so a device is opened only for
            // names that passed the id filter.
            if (idsMatch(vid, pid, deviceVid, devicePid) && source.isPresent(path))
                found.push_back(path);
        }
    } catch (...) {
        // An exception, e.g. from a command reader or the presence test, drops the whole list
        // rather than returning part of it.
        return {};
    }
    // Directory order is unspecified, so sorting makes the result stable.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace qel
