/*
 * Tests a configuration library loaded as a shared object from a temporary install directory. Each
 * test gets a fresh directory holding a copy of config.so and a conf folder, writes or copies
 * configuration files there, loads the library through LibConfig, opens a configuration and calls
 * its getters. The tests check the records the getters return and count matching lines in
 * log/config.log and on standard error. Many tests change, replace, remove or restore a file
 * between calls on one handle, so the order of writes and reads within a test is part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <thread>

#include "bindings/libconfig.h"
#include "model/clientconfig.h"
#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/telvaconfig.h"
#include "support/expect_failure.h"
#include "support/qt_typed_values.h"

namespace {

using namespace tarvello;

// What the library's line on a missing or refused file says is in force.
const std::string DEFAULTS = "the built-in defaults are in force";
// Only the engine's file gets the extra note, so only its missing-file line mentions
// log/tavsvc.log.
const std::string TELVA_DEFAULTS =
    DEFAULTS + "; their log level writes fatal lines only, so log/tavsvc.log stays empty unless the service fails";

// Counts non-overlapping matches, because each search resumes at the end of the last match: "aa"
// in "aaaa" counts 2, not 3.
int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A temporary install directory holding a copy of config.so and a "conf"
// folder, as a staged install has.
class ConfigLibraryTest : public testing::Test {
protected:
    // A fatal assertion here stops the test body from running, so no test works on a half-built
    // install.
    void SetUp() override
    {
        ASSERT_TRUE(install.isValid());
        // QFile::copy does not overwrite an existing target, which is why every test needs its own
        // fresh temporary directory.
        ASSERT_TRUE(QFile::copy(CONFIG_LIBRARY, install.filePath("config.so")));
        ASSERT_TRUE(QDir(install.path()).mkdir("conf"));
    }

    // Configuration files are taken only when nobody else may write them:
    // each is made so, whatever the umask or the checkout's modes.
    static constexpr QFile::Permissions OWNER_WRITES =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

    // Opening with WriteOnly truncates the file. The permissions are set after each write, so
    // rewriting a file the test has loosened with chmod makes it owner-writable again.
    void writeConf(const char* name, const std::string& text)
    {
        QFile file(install.filePath(QString("conf/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        // A failure here returns only from this helper, not from the calling test.
        ASSERT_TRUE(file.setPermissions(OWNER_WRITES));
    }

    // This must run before any writeConf for the same names, because QFile::copy refuses a target
    // that already exists.
    void copyShippedConf()
    {
        for (const char* name : {"telva.conf", "client.conf", "devices.json"}) {
            const QString target = install.filePath(QString("conf/") + name);
            // The directory macro is joined directly to the name, so it has to end in a separator.
            ASSERT_TRUE(QFile::copy(QString(SHIPPED_CONF_DIR) + name, target));
            ASSERT_TRUE(QFile::setPermissions(target, OWNER_WRITES));
        }
    }

    std::string libraryPath() const { return install.filePath("config.so").toStdString(); }
    std::string confPath(const char* name) const { return install.filePath(QString("conf/") + name).toStdString(); }

    // The lines of the library's own log that contain `text`.
    int logLines(const std::string& text) const
    {
        // The log folder is made only by tests that count lines. Without it there is no file to
        // open, and every count is 0.
        QFile file(install.filePath("log/config.log"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        int count = 0;
        QTextStream lines(&file);
        while (!lines.atEnd()) {
            if (lines.readLine().toStdString().find(text) != std::string::npos)
                ++count;
        }
        return count;
    }

    // Each call does a full get, so each call is one read of telva.conf. Callers open the engine's
    // configuration first.
    uint32_t tcpPort(LibConfig& config) const
    {
        TelvaConfig telva;
        config.getTelvaConfig(telva);
        return telva.web.tcpPort;
    }

    // A fresh QTemporaryDir for each test, removed with the fixture, so files, logs and modes
    // never carry over between tests.
    QTemporaryDir install;
};

TEST_F(ConfigLibraryTest, MissingFilesGiveTheRecordsDefaults)
{
    LibConfig config;
    config.load(libraryPath());
    TelvaConfig telva;
    // The record starts with a non-default port. Equality with a default record then shows that
    // the get wrote the defaults, not that it left the record untouched.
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
    // With devices.json missing, detection gives empty lists, but asking for a device fails with
    // -305.
    expectFailure([&] { config.getDeviceConfig(device, 1, 1); }, -305, "Error getting device config.");
}

// Without its file a program runs on the defaults, and the library says so
// once while the file stays missing, on standard error and in its log, with
// what is in force instead: for the engine's file, that the service's log
// stays empty.
TEST_F(ConfigLibraryTest, AMissingFileIsToldOnceWithWhatIsInForceInstead)
{
    // The log folder exists before load, so the library's lines land in log/config.log where
    // logLines can count them.
    ASSERT_TRUE(QDir(install.path()).mkdir("log"));
    LibConfig config;
    config.load(libraryPath());
    testing::internal::CaptureStderr();
    // Three full rounds, so a file reported on every read would show 3 lines instead of the single
    // one expected.
    for (int read = 0; read < 3; ++read) {
        TelvaConfig telva;
        config.openTelvaConfig();
        config.getTelvaConfig(telva);
        config.closeTelvaConfig();
        ClientConfig client;
        config.openClientConfig();
        config.getClientConfig(client);
        config.closeClientConfig();
        config.openDevicesConfig();
        config.closeDevicesConfig();
    }
    const std::string standardError = testing::internal::GetCapturedStderr();
    const struct {
        const char* name;
        std::string inForce;
    } files[] = {{"telva.conf", TELVA_DEFAULTS}, {"client.conf", DEFAULTS}, {"devices.json", DEFAULTS}};
    for (const auto& file : files) {
        // The whole line is matched: the quoted path, the word missing, and what is in force
        // instead.
        const std::string line = "\"" + confPath(file.name) + "\" is missing: " + file.inForce;
        EXPECT_EQ(logLines(line), 1) << file.name;
        EXPECT_EQ(occurrences(standardError, line), 1) << file.name << ":\n" << standardError;
    }
    // Of the three messages, only TELVA_DEFAULTS names that log, so a count of 1 means no other
    // file's line mentions it.
    EXPECT_EQ(logLines("log/tavsvc.log"), 1) << "only the engine's file decides that log";

    // The file written is taken again, and gone again is told again.
    const std::string missing = "\"" + confPath("telva.conf") + "\" is missing: ";
    // The configuration is opened while the file is still missing. The get in tcpPort then has to
    // find the file written afterwards.
    config.openTelvaConfig();
    writeConf("telva.conf", "[web]\ntcp.port=8123\n");
    EXPECT_EQ(tcpPort(config), 8123u);
    EXPECT_EQ(logLines("\"" + confPath("telva.conf") + "\" is taken again"), 1);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(confPath("telva.conf"))));
    // Two reads after the removal add one missing line, on top of the line from the loop: 2 in
    // all.
    EXPECT_EQ(tcpPort(config), TelvaConfig().web.tcpPort);
    EXPECT_EQ(tcpPort(config), TelvaConfig().web.tcpPort);
    EXPECT_EQ(logLines(missing), 2);
}

TEST_F(ConfigLibraryTest, EngineConfigurationComesFromItsIniFile)
{
    // Keys not written keep their defaults: rs232Enable stays true, udpPort stays 4470, and
    // deviceManagerLevel stays fatal.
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
    // The second file has no [telva] section, so telvaEnable returns to its default of true.
    // Nothing is kept from the earlier parse.
    config.getTelvaConfig(telva);
    EXPECT_EQ(telva.web.tcpPort, 9000u);
    EXPECT_TRUE(telva.general.telvaEnable);
}

// The engine reads its configuration every few cycles: a file read again
// unchanged gives the same values without being parsed again, so what it
// refuses is logged once; a changed, removed or restored file is read as it
// is then.
TEST_F(ConfigLibraryTest, UnchangedFileIsParsedOnceAndEveryChangeIsRead)
{
    ASSERT_TRUE(QDir(install.path()).mkdir("log"));
    // The refusal comes from a log name that leaves the log folder; tcp.port in the same file is
    // still taken.
    const std::string refusing = "[web]\ntcp.port=8123\n[debug]\nwirelink.filename=../link.log\n";
    const std::string refusal = "\"../link.log\" is refused";
    writeConf("telva.conf", refusing);
    LibConfig config;
    config.load(libraryPath());
    // Three open, get and close rounds on an unchanged file. A single refusal line afterwards
    // shows it was parsed only once.
    for (int read = 0; read < 3; ++read) {
        config.openTelvaConfig();
        EXPECT_EQ(tcpPort(config), 8123u);
        config.closeTelvaConfig();
    }
    EXPECT_EQ(logLines(refusal), 1);

    config.openTelvaConfig();
    writeConf("telva.conf", "[web]\ntcp.port=9000\n");
    EXPECT_EQ(tcpPort(config), 9000u);
    // Replaced whole, as editors and package managers do.
    writeConf("telva.conf.new", "[web]\ntcp.port=9001\n");
    ASSERT_EQ(::rename(confPath("telva.conf.new").c_str(), confPath("telva.conf").c_str()), 0);
    EXPECT_EQ(tcpPort(config), 9001u);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(confPath("telva.conf"))));
    EXPECT_EQ(tcpPort(config), TelvaConfig().web.tcpPort);
    // The refusing text comes back after the file was removed, so it is parsed again and logs a
    // second refusal.
    writeConf("telva.conf", refusing);
    EXPECT_EQ(tcpPort(config), 8123u);
    EXPECT_EQ(logLines(refusal), 2);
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

    // Both shipped models of family 1 are expected to support every shutdown capability.
    for (int model : {1, 2}) {
        DeviceConfig device;
        config.getDeviceConfig(device, 1, model);
        EXPECT_EQ(device.family, 1);
        EXPECT_EQ(device.model, model);
        EXPECT_TRUE(device.caps.hasManualShutdown && device.caps.hasStandBy && device.caps.hasNightOff)
            << device.name;
    }
    DeviceConfig unknown;
    // A family and model pair with no shipped entry fails with the same -305 as a missing
    // devices.json.
    expectFailure([&] { config.getDeviceConfig(unknown, 9, 9); }, -305, "Error getting device config.");
}

TEST_F(ConfigLibraryTest, UnreadableFilesAreFailuresNotDefaults)
{
    // Malformed JSON makes open fail, while a folder in place of client.conf makes only the later
    // get fail.
    writeConf("devices.json", "{ not json");
    ASSERT_TRUE(QDir(install.path()).mkpath("conf/client.conf"));  // a folder where the file should be
    LibConfig config;
    config.load(libraryPath());
    expectFailure([&] { config.openDevicesConfig(); }, -305, "Error opening devices config.");
    config.openClientConfig();
    ClientConfig client;
    expectFailure([&] { config.getClientConfig(client); }, -305, "Error getting client config.");
}

// A link, a pipe or a folder in place of telva.conf fails every read, and
// is one line in the log while it stays, whichever of them it is; a good file
// again is taken, with one line more.
TEST_F(ConfigLibraryTest, AFileInTheWrongFormIsLoggedOnceWhileItStays)
{
    ASSERT_TRUE(QDir(install.path()).mkdir("log"));
    writeConf("telva.conf", "[web]\ntcp.port=8123\n");
    const std::string telvaConf = confPath("telva.conf");
    const std::string good = telvaConf + ".good";
    // The good file is moved aside so that telva.conf can take other forms and then be restored.
    ASSERT_EQ(::rename(telvaConf.c_str(), good.c_str()), 0);
    LibConfig config;
    config.load(libraryPath());
    config.openTelvaConfig();
    const auto failsToRead = [&] {
        TelvaConfig telva;
        expectFailure([&] { config.getTelvaConfig(telva); }, -305, "Error getting telva config.");
    };
    // Even a link to a good file is refused, on each of the three reads.
    ASSERT_EQ(::symlink(good.c_str(), telvaConf.c_str()), 0);
    for (int read = 0; read < 3; ++read)
        failsToRead();
    ASSERT_EQ(::unlink(telvaConf.c_str()), 0);
    ASSERT_EQ(::mkfifo(telvaConf.c_str(), 0600), 0);
    failsToRead();
    ASSERT_EQ(::unlink(telvaConf.c_str()), 0);
    // Three different forms in a row give only one ERROR line between them, checked below.
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(telvaConf)));
    failsToRead();
    EXPECT_EQ(logLines("[ERROR]"), 1) << "once while the refusal lasts";

    ASSERT_TRUE(QDir().rmdir(QString::fromStdString(telvaConf)));
    ASSERT_EQ(::rename(good.c_str(), telvaConf.c_str()), 0);
    EXPECT_EQ(tcpPort(config), 8123u);
    EXPECT_EQ(logLines("\"" + telvaConf + "\" is taken again"), 1);
    // A link to a missing target, renamed into place after a good read, counts as a new refusal
    // and adds a second ERROR line.
    ASSERT_EQ(::symlink("telva.conf.missing", good.c_str()), 0);
    ASSERT_EQ(::rename(good.c_str(), telvaConf.c_str()), 0);
    failsToRead();
    EXPECT_EQ(logLines("[ERROR]"), 2) << "a new refusal";
}

TEST_F(ConfigLibraryTest, IndependentHandlesServeTwoThreadsAtOnce)
{
    copyShippedConf();
    // Each thread has its own LibConfig handle and its own flag. An early return leaves the flag
    // false, so any wrong value read fails the test.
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
            // These are the values the shipped files give for the engine's port and for family 1,
            // model 2.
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

// A value that Qt would decode as a binary type is text that is not a number:
// that key keeps its default and the rest of the file is read.
TEST_F(ConfigLibraryTest, ValueLookingLikeAQtTypeSpoilsOnlyItsOwnKey)
{
    // Only tcp.port carries the value. It falls back to 4470, while the keys after it are still
    // read.
    writeConf("telva.conf", "[web]\ntcp.port=" + qttyped::hugeList() + "\nudp.port=5000\n[log]\nevent.months=12\n");
    LibConfig config;
    config.load(libraryPath());
    config.openTelvaConfig();
    TelvaConfig telva;
    config.getTelvaConfig(telva);
    EXPECT_EQ(telva.web.tcpPort, 4470u);
    EXPECT_EQ(telva.web.udpPort, 5000u);
    EXPECT_EQ(telva.log.eventMonths, 12u);
}

// A file that another user could have written is not used: the values taken
// from it before stay (the defaults when there were none), and the refusal
// is logged once while it lasts, whatever its cause.
TEST_F(ConfigLibraryTest, FileOthersCouldWriteIsRefusedAndTheLastGoodValuesStay)
{
    ASSERT_TRUE(QDir(install.path()).mkdir("log"));
    const std::string telvaConf = confPath("telva.conf");
    writeConf("telva.conf", "[web]\ntcp.port=8123\n");
    LibConfig config;
    config.load(libraryPath());
    config.openTelvaConfig();

    // Group write is added before any get, so nothing good has been taken yet and the defaults are
    // returned.
    ASSERT_EQ(::chmod(telvaConf.c_str(), 0664), 0);
    // Two reads while the file stays refused give one log line, not two.
    EXPECT_EQ(tcpPort(config), 4470u) << "nothing taken yet: the defaults";
    EXPECT_EQ(tcpPort(config), 4470u);
    EXPECT_EQ(logLines("\"" + telvaConf + "\" is writable by group or others"), 1);
    const std::string refused = "\"" + telvaConf + "\" is writable by group or others: not used, as another user "
                                "could have written it; ";
    EXPECT_EQ(logLines(refused + TELVA_DEFAULTS), 1) << "one line says what is in force instead";

    // Dropping group write makes the file usable again: its 8123 is taken and "taken again" is
    // logged.
    ASSERT_EQ(::chmod(telvaConf.c_str(), 0644), 0);
    EXPECT_EQ(tcpPort(config), 8123u);
    EXPECT_EQ(logLines("\"" + telvaConf + "\" is taken again"), 1);

    // New content is written but made writable by others. 9000 is never taken, and the 8123 taken
    // before stays in force.
    writeConf("telva.conf", "[web]\ntcp.port=9000\n");
    ASSERT_EQ(::chmod(telvaConf.c_str(), 0646), 0);
    EXPECT_EQ(tcpPort(config), 8123u) << "the last good values";
    EXPECT_EQ(tcpPort(config), 8123u);
    EXPECT_EQ(logLines("\"" + telvaConf + "\" is writable by group or others"), 2);
    EXPECT_EQ(logLines(refused + "the values last taken from it stay"), 1);
    // Only the first refusal, when nothing had been taken yet, says the defaults are in force.
    EXPECT_EQ(logLines(DEFAULTS), 1) << "the defaults are not in force";

    // Changing a file's owner needs root, so this part runs only then. A new cause during an
    // ongoing refusal logs nothing new.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(telvaConf.c_str(), 0644), 0);
        ASSERT_EQ(::chown(telvaConf.c_str(), 65534, 65534), 0);
        EXPECT_EQ(tcpPort(config), 8123u);
        EXPECT_EQ(logLines("\"" + telvaConf + "\" belongs to another user"), 0) << "still refused: told already";
    }
    // Removal differs from refusal: the last good values are dropped and the defaults come back.
    QFile::remove(QString::fromStdString(telvaConf));
    EXPECT_EQ(tcpPort(config), 4470u) << "a missing file gives the defaults";
    EXPECT_EQ(logLines("\"" + telvaConf + "\" is missing: " + TELVA_DEFAULTS), 1);
}

TEST_F(ConfigLibraryTest, EveryConfigurationFileFollowsTheRule)
{
    copyShippedConf();
    // Mode 0666 makes all three files writable by others, so each is refused and gives the same
    // results as a missing file.
    for (const char* name : {"telva.conf", "client.conf", "devices.json"})
        ASSERT_EQ(::chmod(confPath(name).c_str(), 0666), 0);
    LibConfig config;
    config.load(libraryPath());

    config.openTelvaConfig();
    TelvaConfig telva;
    telva.web.tcpPort = 1;
    config.getTelvaConfig(telva);
    EXPECT_EQ(telva.toString(), TelvaConfig().toString());

    config.openClientConfig();
    ClientConfig client;
    config.getClientConfig(client);
    EXPECT_EQ(client.toString(), ClientConfig().toString());

    config.openDevicesConfig();
    DetectionConfig detection;
    config.getDetectionConfig(detection);
    EXPECT_TRUE(detection.hid.empty() && detection.cdc.empty() && detection.ser.empty());
}

// Log files stay in the install directory's log folder: a name that would
// leave it is refused with a log line and the default name stays.
TEST_F(ConfigLibraryTest, LogFileNamesLeavingTheLogFolderAreRefused)
{
    ASSERT_TRUE(QDir(install.path()).mkdir("log"));
    // An absolute path and a parent-relative name are refused. A plain name inside the folder is
    // accepted.
    writeConf("telva.conf", "[debug]\ndevicetelva.filename=/etc/cron.d/tarvello\n"
                            "devicemanager.filename=../device.log\nwirelink.filename=link.log\n");
    writeConf("client.conf", "[debug]\nnimsvc.filename=sub/nimsvc.log\nhaltsvc.filename=..\n"
                             "alertpane.filename=pane.log\n");
    LibConfig config;
    config.load(libraryPath());
    config.openTelvaConfig();
    TelvaConfig telva;
    config.getTelvaConfig(telva);
    EXPECT_EQ(telva.debug.deviceTelvaFilename, "tavsvc.log");
    // The refused name keeps the default for that key. The test expects that default to be
    // "device.log".
    EXPECT_EQ(telva.debug.deviceManagerFilename, "device.log");
    EXPECT_EQ(telva.debug.wirelinkFilename, "link.log");

    config.openClientConfig();
    ClientConfig client;
    config.getClientConfig(client);
    // A name in a subfolder of log is refused too, as is "..", so only plain names directly in the
    // folder pass.
    EXPECT_EQ(client.debug.nimSvcFilename, "nimsvc.log");
    EXPECT_EQ(client.debug.haltSvcFilename, "haltsvc.log");
    EXPECT_EQ(client.debug.alertPaneFilename, "pane.log");

    // Each refused name appears quoted in exactly one log line.
    for (const char* name : {"\"/etc/cron.d/tarvello\"", "\"../device.log\"", "\"sub/nimsvc.log\"", "\"..\""})
        EXPECT_EQ(logLines(name), 1) << name;
    // Accepted names produce no log lines at all.
    EXPECT_EQ(logLines("link.log") + logLines("pane.log"), 0);
}

}  // namespace
