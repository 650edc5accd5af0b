#pragma once

#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

#include "engine/db/devicesettingsdao.h"
#include "engine_fixture.h"

// The engine on the simulated UPS with shutdown policies stored as a person
// set them earlier, and what it does since the test last looked: the orders
// the UPS received (the simulator's journal) and the event rows of a device.
class ShutdownFixture : public EngineFixture {
protected:
    static constexpr const char* kId = "SIM1200001";

    // Enabled, with short countdowns: one minute of autonomy, 12 s for the
    // others (Daskor's 10 s is not stored).
    static tarvello::DeviceShutCfg policy(const std::string& id = kId)
    {
        tarvello::DeviceShutCfg shutdown;
        shutdown.id = id;
        shutdown.enabled = 1;
        shutdown.counterOpBattery = 1;
        shutdown.counterManual = 12;
        shutdown.counterLoBattery = 12;
        shutdown.counterFailure = 12;
        shutdown.counterTimer = 12;
        shutdown.devShutTimer = 90;
        shutdown.devStandByKeep = 1;
        return shutdown;
    }

    // A device on the mains, or on battery without input.
    static std::string healthy(const std::string& id = kId) { return sandbox::SimulatedUps::device(id); }
    static std::string onBattery(const std::string& id = kId)
    {
        return sandbox::SimulatedUps::device(id, R"("connected": 1, "opBattery": 1, "noVInput": 1)",
                                             R"("vInput": 0, "cBattery": 80)");
    }

    // The engine with the devices tracked and the policies stored: met on a
    // first run, then started again and settled on the state written now.
    void startWith(const std::vector<std::string>& devices, const std::vector<tarvello::DeviceShutCfg>& policies)
    {
        ups.write(devices);
        startEngine();
        cycles(1);
        engine->stop();
        tarvello::ShutCfgDAO table(observer(), "SHUTCFG");
        for (const tarvello::DeviceShutCfg& shutdown : policies)
            table.insertOrUpdate(shutdown);
        engine->start();
        cycles(4);
        newOrders();
        for (const std::string& id : engine->countDevices())
            newRows(id);
    }

    // The orders the devices received since the last call, as compact JSON
    // without the time: {"command":"shutdown","delay":90,"flag":0,"id":...}.
    std::vector<std::string> newOrders()
    {
        std::vector<std::string> orders;
        const std::vector<QJsonObject> journal = ups.journal();
        for (size_t i = fOrdersSeen; i < journal.size(); ++i) {
            QJsonObject order = journal[i];
            order.remove("time");
            if (order.contains("id"))
                orders.push_back(QJsonDocument(order).toJson(QJsonDocument::Compact).toStdString());
        }
        fOrdersSeen = journal.size();
        return orders;
    }

    // The event numbers of the device's rows written since the last call.
    std::vector<int> newRows(const std::string& id = kId)
    {
        const std::vector<tarvello::LogEntry> rows = engine->deviceLog(id.c_str());
        std::vector<int> events;
        for (size_t i = fRowsSeen[id]; i < rows.size(); ++i)
            events.push_back(static_cast<int>(rows[i].event));
        fRowsSeen[id] = rows.size();
        return events;
    }

    // The texts of the engine's WARNING lines written since the last call,
    // from its logger's name on.
    std::vector<std::string> newWarnings()
    {
        const std::vector<std::string> lines = logLines("[WARNING]");
        std::vector<std::string> texts;
        for (size_t i = fWarningsSeen; i < lines.size(); ++i)
            texts.push_back(lines[i].substr(lines[i].find("} ") + 2));
        fWarningsSeen = lines.size();
        return texts;
    }

    // Cycles until the device's deciding countdown is of the cause, at most
    // `limit`; whether it came.
    bool cyclesUntil(tarvello::ShutdownCause cause, int limit, const std::string& id = kId)
    {
        for (int i = 0; i < limit; ++i) {
            cycles(1);
            if (engine->counter(id.c_str()).cause() == cause)
                return true;
        }
        return false;
    }

    // Cycles until the device's deciding countdown was acted on, at most
    // `limit`; whether it was.
    bool cyclesUntilActed(int limit, const std::string& id = kId)
    {
        for (int i = 0; i < limit; ++i) {
            cycles(1);
            if (engine->counter(id.c_str()).inShutdown())
                return true;
        }
        return false;
    }

    static std::string shutdownOrder(int flag, int standBy, const std::string& id = kId)
    {
        return R"({"command":"shutdown","delay":90,"flag":)" + std::to_string(flag) + R"(,"id":")" + id +
               R"(","standBy":)" + std::to_string(standBy) + "}";
    }

private:
    size_t fOrdersSeen = 0;
    std::map<std::string, size_t> fRowsSeen;
    size_t fWarningsSeen = 0;
};
