#pragma once

#include <string>

#include "model/device.h"
#include "qel/json.h"

// A device reading with its status bits, fault bits and measurements given
// as the members of those JSON objects, as in the simulator's state file:
// reading(R"("connected": 1, "opBattery": 1)", "", R"("cBattery": 40)").
// Measurements left out keep their defaults (-1: no timer running).
inline tarvello::Device reading(const std::string& status, const std::string& failures = "",
                                const std::string& vars = "")
{
    qel::JsonDocument document;
    document.fromJson(R"({"status": {)" + status + R"(}, "failures": {)" + failures + R"(}, "vars": {)" + vars + "}}");
    tarvello::Device device;
    device.fromJson(document.object());
    qel::JsonObject measured = tarvello::DeviceVars().toJson();
    const qel::JsonObject given = document.object().value("vars").toObject();
    for (const std::string& key : given.keys())
        measured.setValue(key, given.value(key));
    device.vars.fromJson(measured);
    return device;
}
