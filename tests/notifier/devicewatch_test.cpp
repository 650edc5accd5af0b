/*
 * Tests DeviceWatch::collect, which reads the listed devices, their countdowns and their shutdown
 * settings from a FakeClient. It compares them with what it saw on its previous call and returns
 * one NotifyMessage per device, in id order, holding status and fault texts and a shutdown text.
 * The watch keeps its state between calls, so tests that reuse the fixture reset it by assigning a
 * fresh DeviceWatch. Snapshots are turned into JSON and read into the model types before each
 * tick. The tests also cover the link-loss count, which is reported once on the twentieth tick of
 * a loss, and failed reads, which either keep or forget what was seen.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/fake_client.h"
#include "notifier/devicewatch.h"
#include "qel/json.h"
#include "qel/logger.h"

namespace {

using fakes::FakeClient;
using tarvello::DeviceWatch;
using tarvello::NotifyMessage;

const char* const ID = "SIM1200001";
const char* const OTHER_ID = "SIM2200002";

// The part of a device a tick shows: its status and fault bits as the members
// of the JSON objects "status" and "failures", and its countdown.
struct Snapshot {
    // status and failures hold JSON members without braces; deviceOf splices them into the
    // "status" and "failures" objects.
    std::string status;
    std::string failures = "";
    int64_t countdown = -1;  // ms left; -1 when none runs
    int cause = 0;
};

// ON_MAINS is connected only, ON_BATTERY adds opBattery, and UNPLUGGED has connected set to 0.
const Snapshot ON_MAINS{R"("connected": 1)"};
const Snapshot ON_BATTERY{R"("connected": 1, "opBattery": 1)"};
const Snapshot UNPLUGGED{R"("connected": 0)"};

// A countdown of the given cause with left milliseconds to go, on battery unless another status is
// given.
Snapshot counting(int cause, int64_t left, const std::string& status = ON_BATTERY.status)
{
    return {status, "", left, cause};
}

qel::JsonObject objectOf(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}

// userProd and userName make up the message name, "File server (Rack 2)", that every case checks.
tarvello::Device deviceOf(const std::string& id, const Snapshot& snapshot)
{
    tarvello::Device device;
    device.fromJson(objectOf(R"({"id": ")" + id + R"(", "userName": "Rack 2", "userProd": "File server",
                                 "status": {)" + snapshot.status + R"(}, "failures": {)" + snapshot.failures + "}}"));
    return device;
}

tarvello::Regressive countdownOf(const Snapshot& snapshot)
{
    tarvello::Regressive countdown;
    // With no countdown, the default Regressive is left as it is.
    if (snapshot.countdown >= 0) {
        countdown.fromJson(objectOf(R"({"active": 1, "cause": )" + std::to_string(snapshot.cause) +
                                    R"(, "value": )" + std::to_string(snapshot.countdown) + "}"));
    }
    return countdown;
}

// A distinct length per cause, so a text that takes another cause's length shows.
tarvello::DeviceShutCfg shutdownSettings()
{
    tarvello::DeviceShutCfg settings;
    // The texts take their lengths from these settings, not from the time left. For example, cause
    // 1 with 29000 ms left reads 30 seconds from counterManual, and cause 2 reads 12 minutes from
    // counterOpBattery.
    settings.fromJson(objectOf(R"({"enabled": 1, "counterManual": 30, "counterOpBattery": 12, "counterLoBattery": 25,
                                   "counterFailure": 40, "counterTimer": 50, "counterDasko": 15})"));
    return settings;
}

class DeviceWatchTest : public testing::Test {
protected:
    DeviceWatchTest() : logger("devicewatch-test")
    {
        // Only ERROR lines are logged, to a file in the temporary directory, so tests can search
        // logText for them.
        qel::LoggerConfig config("devicewatch-test", qel::LOG_LEVEL_ERROR, qel::LOG_OUTPUT_FILE);
        config.file = logFile();
        logger.configure(config);
    }

    std::string logFile() const { return dir.filePath("watch.log").toStdString(); }

    std::string logText() const
    {
        std::ifstream file(logFile());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    void show(const std::string& id, const Snapshot& snapshot)
    {
        // Each call replaces whatever the fake client held for this id in all three maps.
        client.listed[id] = deviceOf(id, snapshot);
        client.countdowns[id] = countdownOf(snapshot);
        client.shutdownSettings[id] = shutdownSettings();
    }

    // One tick that sees the device as the snapshot says.
    std::vector<NotifyMessage> tick(const Snapshot& snapshot)
    {
        // Updates only ID. Any other device keeps what it was last shown.
        show(ID, snapshot);
        return watch.collect(client, logger);
    }

    // The message of the one device in the last of the ticks.
    NotifyMessage lastOf(const std::vector<Snapshot>& ticks)
    {
        // Only the last tick's messages are kept, and there must be exactly one. An empty
        // NotifyMessage is returned when there are none, so the test can go on.
        std::vector<NotifyMessage> messages;
        for (const Snapshot& snapshot : ticks)
            messages = tick(snapshot);
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? NotifyMessage() : messages.front();
    }

    QTemporaryDir dir;
    qel::Logger logger;
    FakeClient client;
    DeviceWatch watch;
};

TEST_F(DeviceWatchTest, EachChangeBetweenTwoTicksGivesItsTexts)
{
    const std::string everyStatus = R"("connected": 1, "opWarning": 1, "opStandBy": 1, "opBattery": 1,
        "loFInput": 1, "hiFInput": 1, "loVInput": 1, "hiVInput": 1, "noSyncInput": 1, "loBattery": 1,
        "noiseInput": 1, "remoteControlActive": 1, "shutdownTimerActive": 1)";
    const std::string everyFault = R"("overtemp": 1, "internal": 1, "endBattery": 1, "overload": 1,
        "shortcircuit": 1, "abnormalVOutput": 1, "abnormalVBattery": 1, "inverter": 1, "loVInput": 1,
        "hiPOutput": 1, "tiristor": 1, "fan": 1)";
    const std::string startingUp = R"("connected": 1, "opStartup": 1)";
    auto inSeconds = [](const char* number, const char* reason) {
        return std::string("O equipamento será desligado em ") + number + " segundos.\r\nMotivo: " + reason +
               ".\r\n";
    };

    struct Case {
        const char* what;
        std::vector<Snapshot> ticks;
        std::string msg;
        std::string shutdown;
    };
    // Each case runs on a fresh watch. The cases show that an unchanged state, missing connected,
    // start-up, faults during start-up and cleared faults give no text. Start-up also hides other
    // status texts. A countdown of unknown cause 9 has no length. A countdown at zero says nothing
    // until the next tick without it reports that shutdown started, and a countdown that vanishes
    // earlier is reported as cancelled.
    const Case cases[] = {
        {"first sight on battery", {ON_BATTERY}, "Modo Bateria", ""},
        {"nothing changed", {ON_BATTERY, ON_BATTERY}, "", ""},
        {"back on mains", {ON_BATTERY, ON_MAINS}, "Nobreak retornou ao modo Rede", ""},
        {"from battery to stand-by", {ON_BATTERY, {R"("connected": 1, "opStandBy": 1)"}}, "Modo Stand-by", ""},
        {"out of start-up", {{startingUp}, ON_MAINS}, "Nobreak retornou ao modo Rede", ""},
        {"every status text, in order",
         {ON_MAINS, {everyStatus}},
         "Modo Atenção\nModo Stand-by\nModo Bateria\nFrequência de Rede anormal\nFrequência de Rede anormal\n"
         "Tensão de Rede baixa\nTensão de Rede alta\nFalha de Sincronismo\nBateria Baixa\n"
         "Distúrbios na Rede Elétrica\nControle Remoto acionado\nContagem regressiva ativada",
         ""},
        {"start-up hides the other texts", {ON_MAINS, {everyStatus + R"(, "opStartup": 1)"}}, "Inicializando", ""},
        {"start-up needs the link", {UNPLUGGED, {R"("opStartup": 1, "opBattery": 1)"}}, "", ""},
        {"nothing without the link", {UNPLUGGED, {R"("opBattery": 1, "loBattery": 1)", everyFault}}, "", ""},
        {"link back", {UNPLUGGED, ON_MAINS}, "", ""},
        {"every fault text, in order",
         {ON_MAINS, {ON_MAINS.status, everyFault}},
         "Falha de Sobretemperatura\nFalha Interna\nFim de Bateria\nSobrecarga na saída\n"
         "Curto-circuito na saída\nTensão de saída anormal\nTensão de bateria anormal\nFalha de inversor\n"
         "Tensão de rede muito baixa\nPotência de saída muito alta\nFalha de Tiristor\nVentilador anormal",
         ""},
        {"faults during start-up", {{startingUp}, {startingUp, everyFault}}, "", ""},
        {"faults cleared", {{ON_MAINS.status, everyFault}, ON_MAINS}, "", ""},
        {"manual countdown starts", {ON_MAINS, counting(1, 29000, ON_MAINS.status)}, "",
         inSeconds("30", "Manual")},
        {"battery-time countdown starts, in minutes, with its status text",
         {ON_MAINS, counting(2, 700000)},
         "Modo Bateria",
         "O equipamento será desligado em 12 minutos.\r\nMotivo: Tempo de autonomia.\r\n"},
        {"low-battery countdown starts", {ON_BATTERY, counting(3, 20000)}, "", inSeconds("25", "Bateria baixa")},
        {"failure countdown starts", {ON_BATTERY, counting(4, 20000)}, "", inSeconds("40", "Fim de bateria/Falha")},
        {"scheduled countdown starts", {ON_BATTERY, counting(5, 20000)}, "", inSeconds("50", "Agendado/Night-Off")},
        {"Daskor countdown starts", {ON_BATTERY, counting(6, 20000)}, "", inSeconds("15", "Daskor")},
        {"countdown of no known cause starts", {ON_BATTERY, counting(9, 20000)}, "",
         "O equipamento será desligado.\r\nMotivo: Desconhecido.\r\n"},
        {"countdown running on first sight", {counting(3, 5000)}, "Modo Bateria", inSeconds("25", "Bateria baixa")},
        {"countdown runs on", {counting(3, 20000), counting(3, 17000)}, "", ""},
        {"countdown cancelled", {counting(3, 20000), ON_BATTERY}, "", "O desligamento foi cancelado.\r\n"},
        {"countdown at zero", {counting(3, 3000), counting(3, 0)}, "", ""},
        {"countdown ended at zero", {counting(3, 3000), counting(3, 0), ON_BATTERY}, "",
         "O desligamento foi iniciado.\r\n"},
        {"a later countdown cancelled after one ended",
         {counting(3, 3000), counting(3, 0), ON_BATTERY, counting(3, 20000), ON_BATTERY},
         "",
         "O desligamento foi cancelado.\r\n"},
        {"countdown during start-up", {{startingUp}, counting(1, 20000, startingUp)}, "", ""},
        {"countdown without the link", {UNPLUGGED, counting(1, 20000, UNPLUGGED.status)}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh watch per case, so no case inherits the previous one's last state.
        watch = DeviceWatch();
        const NotifyMessage message = lastOf(c.ticks);
        EXPECT_EQ(message.name(), "File server (Rack 2)");
        // The id is always empty here. The device is named through name().
        EXPECT_EQ(message.id(), "");
        EXPECT_EQ(message.msg(), c.msg);
        EXPECT_EQ(message.shutdown(), c.shutdown);
    }
}

// The number of the tick, from the first, whose message says the link is lost.
std::vector<int> linkLossTicks(const std::vector<NotifyMessage>& messages)
{
    std::vector<int> ticks;
    for (size_t tick = 0; tick < messages.size(); ++tick) {
        if (messages[tick].msg() == "Sem comunicação com o nobreak.")
            ticks.push_back(static_cast<int>(tick) + 1);
    }
    return ticks;
}

TEST_F(DeviceWatchTest, ALostLinkIsReportedOnceInTheTwentiethTickOfTheLoss)
{
    // Tick 1 is on mains, then 30 unplugged ticks follow. The single report at tick 21 is the
    // twentieth tick of the loss, and the loss is not reported again after it.
    std::vector<NotifyMessage> messages{lastOf({ON_MAINS})};
    for (int tick = 0; tick < 30; ++tick)
        messages.push_back(lastOf({UNPLUGGED}));
    // Tick 2 sees the loss and counts 1.
    EXPECT_EQ(linkLossTicks(messages), std::vector<int>{21});
}

TEST_F(DeviceWatchTest, ALinkBackBeforeTheTwentiethTickIsNeverReported)
{
    // Nineteen unplugged ticks stay one short of the report. The link coming back resets the
    // count, so the 26 mains ticks that follow report nothing.
    std::vector<NotifyMessage> messages{lastOf({ON_MAINS})};
    for (int tick = 0; tick < 19; ++tick)
        messages.push_back(lastOf({UNPLUGGED}));
    messages.push_back(lastOf({ON_MAINS}));
    for (int tick = 0; tick < 25; ++tick)
        messages.push_back(lastOf({ON_MAINS}));
    EXPECT_TRUE(linkLossTicks(messages).empty());
}

TEST_F(DeviceWatchTest, ADeviceNoLongerListedKeepsItsLastStateAndItsLossCount)
{
    show(ID, ON_MAINS);
    show(OTHER_ID, ON_MAINS);
    // Tick 1 sees both devices on mains. Tick 2 sees ID unplugged, and after it ID is removed from
    // the list.
    watch.collect(client, logger);
    show(ID, UNPLUGGED);
    watch.collect(client, logger);
    client.listed.erase(ID);
    std::vector<NotifyMessage> messages;
    for (int tick = 0; tick < 25; ++tick) {
        // ID still gets a message every tick, first because it sorts first. Its count goes on from
        // 1, so the report comes on the 19th of these ticks, the twentieth of the loss.
        const std::vector<NotifyMessage> both = watch.collect(client, logger);
        ASSERT_EQ(both.size(), 2u);
        messages.push_back(both.front());
        EXPECT_EQ(both.back().getMessage(), "");
    }
    // The loss was counted once before the device left the list.
    EXPECT_EQ(linkLossTicks(messages), std::vector<int>{19});
}

TEST_F(DeviceWatchTest, AFailedDeviceListKeepsWhatWasSeen)
{
    tick(ON_BATTERY);
    // The device list fails, so the tick returns nothing and logs the error. The ON_MAINS snapshot
    // is never seen, and the next tick on battery matches the kept state and says nothing.
    client.failing = {"devices"};
    EXPECT_TRUE(tick(ON_MAINS).empty());
    client.failing.clear();
    EXPECT_EQ(lastOf({ON_BATTERY}).getMessage(), "");
    EXPECT_NE(logText().find("[ERROR] {devicewatch-test} Notify: <onTimer> Error calling devices in libCLient: "
                             "devices failed"),
              std::string::npos)
        << logText();
}

TEST_F(DeviceWatchTest, AFailedCountdownOrSettingsReadForgetsEveryDevice)
{
    // A failed countdown read or settings read makes the tick return nothing and forget every
    // device, and the error is logged under another text than a failed list.
    for (const char* operation : {"counter", "devShutdownConfig"}) {
        SCOPED_TRACE(operation);
        watch = DeviceWatch();
        tick(ON_BATTERY);
        client.failing = {operation};
        EXPECT_TRUE(tick(ON_BATTERY).empty());
        client.failing.clear();
        // Seen as for the first time again.
        EXPECT_EQ(lastOf({ON_BATTERY}).getMessage(), "Modo Bateria");
        EXPECT_NE(logText().find("Notify: <onTimer> Error getting device list: " + std::string(operation) +
                                 " failed"),
                  std::string::npos)
            << logText();
    }
}

TEST_F(DeviceWatchTest, NoDevicesGiveNoMessages)
{
    // With an empty fake client, collect returns no messages at all.
    EXPECT_TRUE(watch.collect(client, logger).empty());
}

TEST_F(DeviceWatchTest, MessagesComeInIdOrder)
{
    // OTHER_ID is shown first, yet ID comes first in the result because messages are in id order.
    // ID on mains has no text, and OTHER_ID on battery has "Modo Bateria".
    show(OTHER_ID, ON_BATTERY);
    show(ID, ON_MAINS);
    const std::vector<NotifyMessage> messages = watch.collect(client, logger);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].getMessage(), "");
    EXPECT_EQ(messages[1].getMessage(), "Modo Bateria");
}

}  // namespace
