/*
 * Builds the privileged-port rule from two kernel settings. readSetting takes each /proc/sys
 * file's text in one read, and firstPort parses its leading number. fromSettings sets the
 * threshold only when both settings parse, the threshold is above 1, and the local range starts at
 * or above it. Otherwise it records the reason in fWhyOff and leaves the threshold at 0, which
 * keeps has() false.
 */
#include "qel/net/privilegedports.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "qel/appguard.h"
#include "qel/filedescriptor.h"

namespace qel {

namespace {

constexpr const char* THRESHOLD_SETTING = "net.ipv4.ip_unprivileged_port_start";
constexpr const char* RANGE_SETTING = "net.ipv4.ip_local_port_range";
constexpr unsigned long MAX_PORT = 65535;

// The first number of the text: a port, or nothing.
std::optional<unsigned int> firstPort(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    long value = -1;
    // Text that is not numeric, is negative or is above 65535 gives nothing; for the range
    // "32768\t60999\n" the result is 32768, its low end.
    if (!(in >> value) || value < 0 || static_cast<unsigned long>(value) > MAX_PORT)
        return std::nullopt;
    return static_cast<unsigned int>(value);
}

// The setting's text as /proc/sys gives it: a short line, read at once.
std::optional<std::string> readSetting(const char* path)
{
    const FileDescriptor file(open(path, O_RDONLY | O_CLOEXEC));
    char text[64];
    // There is only one read of up to 64 bytes; a failed open, a failed read or an empty file
    // gives nothing.
    const ssize_t got = file.get() < 0 ? -1 : read(file.get(), text, sizeof(text));
    if (got <= 0)
        return std::nullopt;
    return std::string(text, static_cast<std::size_t>(got));
}

}  // namespace

PrivilegedPorts PrivilegedPorts::fromSettings(const std::optional<std::string>& unprivilegedPortStart,
                                              const std::optional<std::string>& localPortRange)
{
    PrivilegedPorts rule;
    const std::optional<unsigned int> threshold = firstPort(unprivilegedPortStart);
    const std::optional<unsigned int> rangeStart = firstPort(localPortRange);
    if (!threshold || !rangeStart) {
        // This names the threshold setting whenever it failed, even if both did; it names the
        // range setting only when the threshold parsed.
        rule.fWhyOff = std::string("cannot read ") + (threshold ? RANGE_SETTING : THRESHOLD_SETTING);
    } else if (*threshold <= 1) {
        rule.fWhyOff = std::string(THRESHOLD_SETTING) + " is " + std::to_string(*threshold) +
                       ": any program may bind every port";
    } else if (*rangeStart < *threshold) {
        // For example, a threshold of 1024 with a range starting at 1000 lets an ordinary connect
        // get port 1000, so the rule is turned off.
        rule.fWhyOff = std::string("the low end of ") + RANGE_SETTING + " (" + std::to_string(*rangeStart) +
                       ") is below " + THRESHOLD_SETTING + " (" + std::to_string(*threshold) +
                       "): an ordinary connection may come from a privileged port";
    } else {
        rule.fThreshold = *threshold;
    }
    return rule;
}

PrivilegedPorts PrivilegedPorts::ofThisNamespace()
{
    // /proc/sys/net shows the settings of the opening thread's namespace.
    return fromSettings(readSetting("/proc/sys/net/ipv4/ip_unprivileged_port_start"),
                        readSetting("/proc/sys/net/ipv4/ip_local_port_range"));
}

}  // namespace qel
