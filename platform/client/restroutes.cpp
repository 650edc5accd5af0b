/*
 * Maps each entry point name of the client library to its HTTP method, path pattern and body kind,
 * and turns a pattern and the caller's values into a request path. routeFor() finds a route by a
 * linear scan of the constant table by exact name. buildPath() fills the placeholders of the route
 * it is given. A computer address and a device id pass through segment(), which refuses what would
 * not stay one path segment and percent-encodes the rest through encodeSegment().
 */
#include "platform/client/restroutes.h"

#include <cstring>

#include "qel/exception.h"

namespace tarvello::clientlib {

namespace {

// Short names for the body kinds, so that each table row stays on one line.
constexpr RequestBody NONE = RequestBody::None;
constexpr RequestBody FIELDS = RequestBody::Fields;
constexpr RequestBody CONFIRMED = RequestBody::Confirmed;

// Every entry point that talks to the service, and how. The lists of devices
// and of countdowns take the device list route for the ids and then each
// device's own route, which alone carries the whole record and its countdown.
constexpr Route ROUTES[] = {
    {"connectCli", "GET", "/mon", NONE},
    {"getComputerList", "GET", "/mon/1.1/computer", NONE},
    {"getVersion", "GET", "/mon/1.1{pc}", NONE},
    {"getDeviceCount", "GET", "/mon/1.1{pc}/device", NONE},
    {"getDeviceList", "GET", "/mon/1.1{pc}/device", NONE},
    {"getDevice", "GET", "/mon/1.1{pc}/device/{id}", NONE},
    {"deleteDevice", "DELETE", "/mon/1.1{pc}/device/{id}", NONE},
    {"getDeviceConfig", "GET", "/mon/1.1{pc}/device/{id}/config", NONE},
    {"getDeviceConfigByModel", "GET", "/mon/1.1/device/config/{family}/{model}", NONE},
    {"getRegressiveCounterList", "GET", "/mon/1.1{pc}/device", NONE},
    {"getRegressiveCounter", "GET", "/mon/1.1{pc}/device/{id}", NONE},
    {"changeUserDevice", "PUT", "/mon/1.1{pc}/device/{id}/user", FIELDS},
    {"changeColorDevice", "PUT", "/mon/1.1{pc}/device/{id}/color", CONFIRMED},
    {"clearEventsDevice", "PUT", "/mon/1.1{pc}/device/{id}/clearevents", CONFIRMED},
    {"deviceLog", "GET", "/mon/1.1{pc}/device/{id}/log", NONE},
    {"deviceLogHour", "GET", "/mon/1.1{pc}/device/{id}/histlog/hour", NONE},
    {"deviceLogDay", "GET", "/mon/1.1{pc}/device/{id}/histlog/day", NONE},
    {"deviceLogMonth", "GET", "/mon/1.1{pc}/device/{id}/histlog/month", NONE},
    {"devMailConfig", "GET", "/mon/1.1{pc}/device/{id}/mailcfg", NONE},
    {"updDevMailConfig", "POST", "/mon/1.1{pc}/device/{id}/mailcfg", FIELDS},
    {"manualDevMailTest", "PUT", "/mon/1.1{pc}/device/{id}/mailtest", CONFIRMED},
    {"cancelDevMailTest", "DELETE", "/mon/1.1{pc}/device/{id}/mailtest", CONFIRMED},
    {"devEventApp", "GET", "/mon/1.1{pc}/device/{id}/eventapp", NONE},
    {"updDevEventApp", "POST", "/mon/1.1{pc}/device/{id}/eventapp", FIELDS},
    {"devDialerConfig", "GET", "/mon/1.1{pc}/device/{id}/dialcfg", NONE},
    {"updDevDialerConfig", "POST", "/mon/1.1{pc}/device/{id}/dialcfg", FIELDS},
    {"devShutdownConfig", "GET", "/mon/1.1{pc}/device/{id}/shutcfg", NONE},
    {"updDevShutdownConfig", "POST", "/mon/1.1{pc}/device/{id}/shutcfg", FIELDS},
    {"manualDevShutdown", "PUT", "/mon/1.1{pc}/device/{id}/shutdown", CONFIRMED},
    {"cancelDevShutdown", "DELETE", "/mon/1.1{pc}/device/{id}/shutdown", CONFIRMED},
    {"manualDevDischarge", "PUT", "/mon/1.1{pc}/device/{id}/discharge", CONFIRMED},
    {"deviceSetICBattery", "PUT", "/mon/1.1{pc}/device/{id}/icbattery", CONFIRMED},
    {"deviceSetLineSense", "PUT", "/mon/1.1{pc}/device/{id}/linesense", CONFIRMED},
    {"deviceProgDaskor", "PUT", "/mon/1.1{pc}/device/{id}/daskor", CONFIRMED},
    {"devSchedule", "GET", "/mon/1.1{pc}/device/{id}/schedule", NONE},
    {"updDevSchedule", "PUT", "/mon/1.1{pc}/device/{id}/schedule", FIELDS},
    {"tarvelloConfig", "GET", "/mon/1.1/tavcfg", NONE},
    {"updTarvelloConfig", "POST", "/mon/1.1/tavcfg", FIELDS},
    {"notifyConfig", "GET", "/mon/1.1/notifycfg", NONE},
    {"updNotifyConfig", "POST", "/mon/1.1/notifycfg", FIELDS},
};

// These are the unreserved characters of RFC 3986. Bytes 0x80 and above fall outside every range,
// so each byte of a UTF-8 character is encoded.
bool isUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// A caller's text as one path segment. Empty and dot segments are refused:
// they would name another resource, or a parent, once the path is read.
std::string segment(const char* text, const char* what)
{
    // A null text becomes empty and is refused like "".
    const std::string value = text ? text : "";
    // This check must come before encoding, because dots are unreserved and "." or ".." would pass
    // through encodeSegment() unchanged. "..." is not refused and stays "...".
    if (value.empty() || value == "." || value == "..")
        throw qel::InvalidArgumentException(std::string("Not a ") + what + ": \"" + value + "\"");
    // A slash in the text becomes "%2F", so "a/b" stays one segment, "a%2Fb".
    return encodeSegment(value);
}

// Only the first occurrence is replaced. Each pattern in the table holds each placeholder at most
// once. A pattern without the placeholder is left as it is.
void replace(std::string& path, const char* placeholder, const std::string& value)
{
    const std::size_t at = path.find(placeholder);
    if (at != std::string::npos)
        path.replace(at, std::strlen(placeholder), value);
}

}  // namespace

// entry must not be null, as strcmp() reads it. The returned reference points into the static
// table, so it stays valid for the whole program.
const Route& routeFor(const char* entry)
{
    for (const Route& route : ROUTES) {
        if (std::strcmp(route.entry, entry) == 0)
            return route;
    }
    throw qel::NotFoundException(std::string("No route for ") + entry);
}

std::string buildPath(const Route& route, const RouteValues& values)
{
    std::string path = route.path;
    // A null or empty computer both mean the plain form of the route.
    const bool namesComputer = values.computer && *values.computer;
    // getDevice with computer "pc7" and id "12" gives "/mon/1.1/computer/pc7/device/12"; without a
    // computer it gives "/mon/1.1/device/12". tarvelloConfig with a computer throws below.
    if (path.find("{pc}") != std::string::npos)
        replace(path, "{pc}", namesComputer ? "/computer/" + segment(values.computer, "computer address") : "");
    else if (namesComputer)
        throw qel::InvalidArgumentException(std::string(route.path) + " has no per-computer form");
    // values.id is only read when the pattern has {id}, so a null id is fine for routes without
    // one.
    if (path.find("{id}") != std::string::npos)
        replace(path, "{id}", segment(values.id, "device id"));
    // family and model are written as decimal integers, which need no encoding. For patterns
    // without these placeholders nothing changes.
    replace(path, "{family}", std::to_string(values.family));
    replace(path, "{model}", std::to_string(values.model));
    return path;
}

std::string encodeSegment(const std::string& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            encoded += c;
        } else {
            // Each other byte becomes two uppercase hex digits, high nibble first: a space (0x20)
            // gives "%20".
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace tarvello::clientlib
