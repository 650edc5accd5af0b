#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "bindings/libconfig.h"
#include "model/clientconfig.h"
#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/telvaconfig.h"
#include "support/expect_failure.h"

namespace {

using namespace tarvello;

// A temporary install directory holding a copy of config.so and a "conf"
// folder, as a staged install has.
class ConfigLibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install.isValid());
        ASSERT_TRUE(QFile::copy(CONFIG_LIBRARY, install.filePath("config.so")));
        ASSERT_TRUE(QDir(install.path()).mkdir("conf"));
    }

    void writeConf(const char* name, const std::string& text)
    {
        QFile file(install.filePath(QString("conf/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }

    void copyShippedConf()
    {
        for (const char* name : {"telva.conf", "client.conf", "devices.json"})
            ASSERT_TRUE(QFile::copy(QString(SHIPPED_CONF_DIR) + name, install.filePath(QString("conf/") + name)));
    }

    std::string libraryPath() const { return install.filePath("config.so").toStdString(); }

    QTemporaryDir install;
};

TEST_F(ConfigLibraryTest, MissingFilesGiveTheRecordsDefaults)
{
    LibConfig config;
    config.load(libraryPath());
    TelvaConfig telva;
    telva.web.tcpPort = 1;
    config.openTelvaConfig();
    config.getTelvaConfig(telva);
    EXPECT_EQ(telva.toString(), TelvaConfig().toString());

    ClientConfig client;
    config.openClientConfig();
    config.getClientConfig(client);
    EXPECT_EQ(client.toString(), ClientConfig().toString());

    DetectionConfig detection;
    config.openDevicesConfig();
    config.getDetectionConfig(detection);
    EXPECT_TRUE(detection.hid.empty() && detection.cdc.empty() && detection.ser.empty());
    DeviceConfig device;
    expectFailure([&] { config.getDeviceConfig(device, 1, 1); }, -305, "Error getting device config.");
}

TEST_F(ConfigLibraryTest, EngineConfigurationComesFromItsIniFile)
{
    writeConf("telva.conf",
              "[telva]\nenable=false\n[web]\ntcp.port=8123\n[log]\nevent.months=12\n"
              "[debug]\ndevicetelva.filename=engine.log\ndevicetelva.level=debug\nwirelink.level=2\n");
    LibConfig config;
    config.load(libraryPath());
    config.openTelvaConfig();
    TelvaConfig telva;
    config.getTelvaConfig(telva);
    EXPECT_FALSE(telva.general.telvaEnable);
    EXPECT_TRUE(telva.general.rs232Enable);
    EXPECT_EQ(telva.web.tcpPort, 8123u);
    EXPECT_EQ(telva.web.udpPort, 4470u);
    EXPECT_EQ(telva.log.eventMonths, 12u);
    EXPECT_EQ(telva.debug.deviceTelvaFilename, "engine.log");
    EXPECT_EQ(telva.debug.deviceTelvaLevel, qel::LOG_LEVEL_DEBUG);
    EXPECT_EQ(telva.debug.wirelinkLevel, qel::LOG_LEVEL_INFO);
    EXPECT_EQ(telva.debug.deviceManagerLevel, qel::LOG_LEVEL_FATAL);

    // A later get reads the file as it is then.
    writeConf("telva.conf", "[web]\ntcp.port=9000\n");
    config.getTelvaConfig(telva);
    EXPECT_EQ(telva.web.tcpPort, 9000u);
    EXPECT_TRUE(telva.general.telvaEnable);
}

TEST_F(ConfigLibraryTest, ShippedFilesDescribeAUsableSystem)
{
    copyShippedConf();
    LibConfig config;
    config.load(libraryPath());

    ClientConfig client;
    config.openClientConfig();
    config.getClientConfig(client);
    config.closeClientConfig();
    EXPECT_EQ(client.haltSvc.webHost, "localhost");
    EXPECT_EQ(client.haltSvc.webPort, 4470u);
    EXPECT_FALSE(client.nimSvc.mqtt.enable) << "nothing is published until a broker is configured";
    EXPECT_EQ(client.nimSvc.mqtt.brokerHost, "localhost");
    EXPECT_EQ(client.debug.nimSvcFilename, "nimsvc.log");

    config.openDevicesConfig();
    DetectionConfig detection;
    config.getDetectionConfig(detection);
    ASSERT_EQ(detection.hid.size(), 1u);
    EXPECT_EQ(detection.hid[0].vid, 0x0925);
    ASSERT_EQ(detection.ser.size(), 1u);
    EXPECT_EQ(detection.ser[0].baudrate, 2400);

    for (int model : {1, 2}) {
        DeviceConfig device;
        config.getDeviceConfig(device, 1, model);
        EXPECT_EQ(device.family, 1);
        EXPECT_EQ(device.model, model);
        EXPECT_TRUE(device.caps.hasManualShutdown && device.caps.hasStandBy && device.caps.hasNightOff)
            << device.name;
    }
    DeviceConfig unknown;
    expectFailure([&] { config.getDeviceConfig(unknown, 9, 9); }, -305, "Error getting device config.");
}

TEST_F(ConfigLibraryTest, UnreadableFilesAreFailuresNotDefaults)
{
    writeConf("devices.json", "{ not json");
    ASSERT_TRUE(QDir(install.path()).mkpath("conf/client.conf"));  // a folder where the file should be
    LibConfig config;
    config.load(libraryPath());
    expectFailure([&] { config.openDevicesConfig(); }, -305, "Error opening devices config.");
    config.openClientConfig();
    ClientConfig client;
    expectFailure([&] { config.getClientConfig(client); }, -305, "Error getting client config.");
}

TEST_F(ConfigLibraryTest, IndependentHandlesServeTwoThreadsAtOnce)
{
    copyShippedConf();
    auto readMany = [this](bool* ok) {
        LibConfig config;
        config.load(libraryPath());
        config.openTelvaConfig();
        config.openDevicesConfig();
        for (int i = 0; i < 50; ++i) {
            TelvaConfig telva;
            DeviceConfig device;
            config.getTelvaConfig(telva);
            config.getDeviceConfig(device, 1, 2);
            if (telva.web.tcpPort != 4470 || device.name != "Tarvello Sim 2200")
                return;
        }
        *ok = true;
    };
    bool first = false;
    bool second = false;
    std::thread a(readMany, &first);
    std::thread b(readMany, &second);
    a.join();
    b.join();
    EXPECT_TRUE(first && second);
}

}  // namespace
