// The interface operations that the engine's pending requests and device
// commands are reached by. Until they are built, each refuses with
// NotImplementedException (-203), which the entry points report as its code.
#include "engine/devicetelva.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

[[noreturn]] void notYet(const char* operation)
{
    throw qel::NotImplementedException(std::string("DeviceTelva: <") + operation + "> is not implemented.");
}

}  // namespace

void DeviceTelva::deleteDevice(const char*)
{
    notYet("deleteDevice");
}

DeviceConfig DeviceTelva::config(const char*)
{
    notYet("config");
}

DeviceConfig DeviceTelva::config(int, int)
{
    notYet("config");
}

DetectionConfig DeviceTelva::detectionConfig()
{
    notYet("detectionConfig");
}

std::map<std::string, Regressive> DeviceTelva::counters()
{
    notYet("counters");
}

Regressive DeviceTelva::counter(const char*)
{
    notYet("counter");
}

void DeviceTelva::changeUserDevice(const char*, const char*, const char*)
{
    notYet("changeUserDevice");
}

void DeviceTelva::changeColorDevice(const char*, int, int, int, bool)
{
    notYet("changeColorDevice");
}

void DeviceTelva::clearEventsDevice(const char*)
{
    notYet("clearEventsDevice");
}

DeviceMailCfg DeviceTelva::devMailConfig(const char*)
{
    notYet("devMailConfig");
}

void DeviceTelva::updDevMailConfig(const char*, DeviceMailCfg*)
{
    notYet("updDevMailConfig");
}

DeviceEventApp DeviceTelva::devEventApp(const char*)
{
    notYet("devEventApp");
}

void DeviceTelva::updDevEventApp(const char*, DeviceEventApp*)
{
    notYet("updDevEventApp");
}

DeviceDialCfg DeviceTelva::devDialerConfig(const char*)
{
    notYet("devDialerConfig");
}

void DeviceTelva::updDevDialerConfig(const char*, DeviceDialCfg*)
{
    notYet("updDevDialerConfig");
}

DeviceShutCfg DeviceTelva::devShutdownConfig(const char*)
{
    notYet("devShutdownConfig");
}

void DeviceTelva::updDevShutdownConfig(const char*, DeviceShutCfg*)
{
    notYet("updDevShutdownConfig");
}

void DeviceTelva::manualDevShutdown(const char*)
{
    notYet("manualDevShutdown");
}

void DeviceTelva::cancelDevShutdown(const char*)
{
    notYet("cancelDevShutdown");
}

void DeviceTelva::manualDevDischarge(const char*, int)
{
    notYet("manualDevDischarge");
}

void DeviceTelva::deviceSetICBattery(const char*, int)
{
    notYet("deviceSetICBattery");
}

void DeviceTelva::deviceSetLineSense(const char*, int)
{
    notYet("deviceSetLineSense");
}

void DeviceTelva::deviceProgDaskor(const char*, int, int, long)
{
    notYet("deviceProgDaskor");
}

DeviceSchedule DeviceTelva::devSchedule(const char*)
{
    notYet("devSchedule");
}

void DeviceTelva::updDevSchedule(const char*, DeviceSchedule*)
{
    notYet("updDevSchedule");
}

}  // namespace tarvello
