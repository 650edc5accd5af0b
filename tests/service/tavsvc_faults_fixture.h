#pragma once

// tavsvc under faults of its database's files: the helpers of the tests
// that make them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tavsvc_fixture.h"

namespace tavsvctest {

// tavsvc on its UPS, with what the tests do under a fault: write settings,
// wait for the engine's cycles, and see it protect.
class TavsvcFaultTest : public TavsvcTest {
protected:
    TavsvcFaultTest() = default;
    explicit TavsvcFaultTest(const std::string& parent) : TavsvcTest(parent) {}

    void writeTheme(uint32_t theme)
    {
        ASSERT_EQ(http("POST", "/mon/1.1/tavcfg",
                       wholeRecord<tarvello::TavConfig>(R"({"theme":)" + std::to_string(theme) + "}"))
                      .status,
                  200);
    }

    void writePolicy()
    {
        ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg",
                       wholeRecord<tarvello::DeviceShutCfg>(
                           R"({"enabled":1,"counterOpBattery":1,"counterManual":3,"devShutEnabled":1})"))
                      .status,
                  200);
    }

    // A mains failure starts the countdown; with the mains back, a manual
    // shutdown counts down to zero and orders the UPS off.
    void expectProtection()
    {
        ups.write({sandbox::SimulatedUps::device(UPS, R"("connected": 1, "opBattery": 1)")});
        const int endAutonomy = static_cast<int>(tarvello::ShutdownCause::EndAutonomy);
        EXPECT_TRUE(waitUntil([&] { return countdown().value("cause") == qel::JsonValue(endAutonomy); }, EVENT_LIMIT))
            << getJson(UPS_PATH).toString();
        ups.write({sandbox::SimulatedUps::device(UPS)});
        EXPECT_TRUE(waitUntil([&] { return countdown().value("value") == qel::JsonValue(-1); }, EVENT_LIMIT))
            << countdown().toString();
        const int orders = shutdownOrders();
        ASSERT_EQ(http("PUT", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 200);
        EXPECT_TRUE(waitUntil([&] { return shutdownOrders() > orders; }, EVENT_LIMIT)) << logText();
    }

    std::string storedTheme() { return query("SELECT theme FROM TAVCFG;"); }
};


}  // namespace tavsvctest
