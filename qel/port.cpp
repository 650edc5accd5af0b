/*
 * Shared Port parts: the printed form, the getter for the path that subclasses set, the string
 * overload of open(), and enumerations that list no device.
 */
#include "qel/port.h"

#include "qel/appguard.h"

namespace qel {

Port::~Port() = default;

std::string Port::toString() const
{
    return "[Port] path: " + (fPath.empty() ? std::string("<empty>") : fPath) +
           ", isOpen: " + (isOpen() ? "yes" : "no");
}

void Port::open(const std::string& path)
{
    open(path.c_str());
}

std::string Port::path() const
{
    return fPath;
}

std::vector<std::string> Port::enumerate()
{
    return {};
}

std::vector<std::string> Port::enumerate(int, int)
{
    return {};
}

}  // namespace qel
