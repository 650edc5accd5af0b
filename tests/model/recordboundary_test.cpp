// Records and containers filled by a library loaded at run time: the library
// builds its elements with its own code and virtual tables, and the caller
// reads them, copies them into objects of its own and unloads the library.
#include <gtest/gtest.h>

#include "fixtures/recordfill.h"
#include "qel/libloader.h"

namespace {

// Each test loads the fill library in SetUp and unloads it itself once its copies exist. Every
// check on a library-built value must run before that unload.
class RecordBoundary : public testing::Test {
protected:
    void SetUp() override { library.load(RECORDFILL_LIBRARY); }

    // Entry points are looked up on every call; a null address is not called.
    template <class Function, class Out>
    int call(const char* name, Out* out)
    {
        // The tests expect 1 from each entry. A missing symbol gives -1 and so fails that
        // expectation in fillAndCopy.
        auto* entry = reinterpret_cast<Function*>(library.getSymbol(name));
        return entry ? entry(out) : -1;
    }

    // Fills a caller-owned value through the library, checks it there,
    // and hands back a copy made by this program's code; the library's
    // elements are gone before it unloads.
    template <class Function, class Value, class Check>
    Value fillAndCopy(const char* entry, Value value, Check check)
    {
        // value arrives holding the caller's stale content, so the fill has to replace what is
        // there rather than add to it.
        EXPECT_EQ(call<Function>(entry, &value), 1) << entry;
        check(value);
        Value copy;
        // Default-construct and then assign, so the copy's elements are made by this program's
        // code.
        copy = value;
        // Resetting value destroys the library-built elements while the library and its
        // destructors are still loaded.
        value = Value();
        return copy;
    }

    qel::LibLoader library;
};

TEST_F(RecordBoundary, DetectionListsCrossByPointer)
{
    const tarvello::DetectionConfig expected = recordfill::sampleDetectionConfig();
    tarvello::DetectionConfig stale;
    // Five stale entries that the fill must cut down to two.
    stale.hid.resize(5);
    const auto copy = fillAndCopy<recordfill::FillDetectionConfig>(
        "fillDetectionConfig", stale, [&](const tarvello::DetectionConfig& filled) {
            ASSERT_EQ(filled.hid.size(), 2u);
            EXPECT_EQ(filled.hid[1].vid, 0x12345);
            // 1L << 40 checks that a timeout wider than 32 bits crosses intact.
            EXPECT_EQ(filled.ser[1].timeout, 1L << 40);
            EXPECT_EQ(filled.toString(), expected.toString());
        });
    // After unloading, the copy must still print, which shows it depends on nothing left in the
    // library.
    library.unload();
    EXPECT_EQ(copy.toString(), expected.toString());
}

TEST_F(RecordBoundary, CatalogueMapsCrossByPointer)
{
    const auto expected = recordfill::sampleDeviceConfigs();
    std::map<std::string, tarvello::DeviceConfig> stale;
    // One stale key the fill also writes and one it may not. The size check against the sample
    // shows the fill does not merge into the old map.
    stale["model-1"].name = "stale";
    stale["zzz"].family = 99;
    const auto copy = fillAndCopy<recordfill::FillDeviceConfigs>(
        "fillDeviceConfigs", stale, [&](const std::map<std::string, tarvello::DeviceConfig>& filled) {
            ASSERT_EQ(filled.size(), expected.size());
            const tarvello::DeviceConfig& one = filled.at("model-1");
            EXPECT_EQ(one.model, 1);
            EXPECT_TRUE(one.caps.hasWakeUp);
            EXPECT_TRUE(one.caps.hasSetLineSens);
            EXPECT_EQ(one.ranges.size(), 2u);
            EXPECT_EQ(one.aliases.at("vout").bit, 0);
            EXPECT_EQ(one.actions.at("a").value, "act");
            EXPECT_EQ(one.toString(), expected.at("model-1").toString());
        });
    library.unload();
    ASSERT_EQ(copy.size(), expected.size());
    for (const auto& [key, config] : expected) {
        EXPECT_EQ(copy.at(key).toString(), config.toString()) << key;
    }
}

TEST_F(RecordBoundary, ConfigurationsCrossByPointer)
{
    const auto telva = fillAndCopy<recordfill::FillTelvaConfig>(
        "fillTelvaConfig", tarvello::TelvaConfig(), [](const tarvello::TelvaConfig& filled) {
            EXPECT_FALSE(filled.general.rs232Enable);
            EXPECT_EQ(filled.web.tcpPort, 8080u);
            EXPECT_EQ(filled.debug.wirelinkLevel, qel::LOG_LEVEL_WARNING);
        });
    const auto client = fillAndCopy<recordfill::FillClientConfig>(
        "fillClientConfig", tarvello::ClientConfig(), [](const tarvello::ClientConfig& filled) {
            // 1UL << 40 checks that an interval wider than 32 bits crosses intact.
            EXPECT_EQ(filled.alertPane.messageInterval, 1UL << 40);
            EXPECT_EQ(filled.nimSvc.mqtt.brokerPort, 1889u);
            EXPECT_EQ(filled.debug.nimSvcLevel, qel::LOG_LEVEL_DEBUG);
        });
    const auto notify = fillAndCopy<recordfill::FillNotifyConfigs>(
        "fillNotifyConfigs", std::vector<tarvello::NotifyConfig>(7),
        [](const std::vector<tarvello::NotifyConfig>& filled) {
            ASSERT_EQ(filled.size(), 3u);
            EXPECT_EQ(filled[2].valSecond, 180000u);
        });
    const auto urls = fillAndCopy<recordfill::FillUrls>(
        "fillUrls", std::vector<tarvello::Url>(), [](const std::vector<tarvello::Url>& filled) {
            ASSERT_EQ(filled.size(), 3u);
            EXPECT_TRUE(filled[0].ssl);
            EXPECT_EQ(filled[0].port, 8443u);
        });
    // Every check below runs on copies only, after the library is gone.
    library.unload();

    // Compared with samples made again by the fixture functions after the unload.
    EXPECT_EQ(telva.toString(), recordfill::sampleTelvaConfig().toString());
    EXPECT_EQ(client.toString(), recordfill::sampleClientConfig().toString());
    const auto expectedNotify = recordfill::sampleNotifyConfigs();
    ASSERT_EQ(notify.size(), expectedNotify.size());
    for (std::size_t i = 0; i < notify.size(); ++i) {
        EXPECT_EQ(notify[i].toString(), expectedNotify[i].toString());
    }
    const auto expectedUrls = recordfill::sampleUrls();
    ASSERT_EQ(urls.size(), expectedUrls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(urls[i].toString(), expectedUrls[i].toString());
    }
}

TEST_F(RecordBoundary, EngineDataAndComputersCrossByPointer)
{
    const auto expectedData = recordfill::sampleTelvaData();
    const auto data = fillAndCopy<recordfill::FillTelvaData>(
        "fillTelvaData", std::map<std::string, tarvello::TelvaData>(),
        [](const std::map<std::string, tarvello::TelvaData>& filled) {
            ASSERT_EQ(filled.count("ups-2"), 1u);
            const tarvello::TelvaData& entry = filled.at("ups-2");
            EXPECT_TRUE(entry.actualState.flags.opBattery);
            EXPECT_TRUE(entry.oldState.fail.overload);
            EXPECT_EQ(entry.config.aliases.size(), 1u);
            EXPECT_EQ(entry.shutCfg.cliRun, "/usr/bin/true");
            EXPECT_EQ(entry.actualRegressive.initial(), 1700000000000u);
            EXPECT_EQ(entry.remoteCtrlTimer, 42);
        });
    const auto computers = fillAndCopy<recordfill::FillComputers>(
        "fillComputers", std::vector<tarvello::Computer>(5),
        [](const std::vector<tarvello::Computer>& filled) {
            ASSERT_EQ(filled.size(), 2u);
            EXPECT_EQ(filled[0].upTime, 1700000000123);
            EXPECT_EQ(filled[1].ip, "192.168.1.20");
        });
    library.unload();

    ASSERT_EQ(data.size(), expectedData.size());
    for (const auto& [id, entry] : expectedData) {
        // Each map entry is compared by its key, so the map's order plays no part.
        EXPECT_EQ(data.at(id).toString(), entry.toString()) << id;
    }
    const auto expectedComputers = recordfill::sampleComputers();
    ASSERT_EQ(computers.size(), expectedComputers.size());
    for (std::size_t i = 0; i < computers.size(); ++i) {
        EXPECT_EQ(computers[i].toString(), expectedComputers[i].toString());
    }
}

}  // namespace
