/*
 * Gives each std::string overload of the driver interface a body. Each body passes c_str() to the
 * pure const char* overload of the same name, so implementations write only the const char* forms.
 * The text stays valid for that call because the caller's string outlives it.
 */
#include "bindings/devicemanager.h"

#include "qel/appguard.h"

namespace tarvello {

// Whatever the const char* form returns, a null logger included, is returned unchanged.
qel::Logger* DeviceManagerBase::logger(const std::string& name)
{
    return logger(name.c_str());
}

Device DeviceManagerBase::device(const std::string& id)
{
    return device(id.c_str());
}

DeviceConfig DeviceManagerBase::config(const std::string& id)
{
    return config(id.c_str());
}

// Delay and standBy stay unsigned, because the const char* form takes the same types.
void DeviceManagerBase::shutdown(const std::string& id, unsigned int delay, bool flag, unsigned int standBy)
{
    shutdown(id.c_str(), delay, flag, standBy);
}

void DeviceManagerBase::changeColor(const std::string& id, int red, int green, int blue, bool random)
{
    changeColor(id.c_str(), red, green, blue, random);
}

void DeviceManagerBase::progNightOff(const std::string& id, long delay)
{
    progNightOff(id.c_str(), delay);
}

void DeviceManagerBase::progWakeUp(const std::string& id, long seconds, bool flag)
{
    progWakeUp(id.c_str(), seconds, flag);
}

void DeviceManagerBase::dischargeFullBattery(const std::string& id, int mode)
{
    dischargeFullBattery(id.c_str(), mode);
}

void DeviceManagerBase::changeAutonomy(const std::string& id, bool flag)
{
    changeAutonomy(id.c_str(), flag);
}

void DeviceManagerBase::progDaskor(const std::string& id, int status, long counter)
{
    progDaskor(id.c_str(), status, counter);
}

}  // namespace tarvello
