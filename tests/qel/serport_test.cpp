/*
 * Tests the SerialPort class, its SerialConfig settings record and the discovery of serial
 * devices. Closed-port and argument checks compare exact error codes and messages caught through
 * thrownBy. Line behaviour is checked on an openpty pair: the port opens the slave by name, while
 * the test writes as the peer on the master and inspects the slave's speeds and input queue
 * directly. Discovery runs over a temporary /dev and /sys tree through a SerialDeviceSource whose
 * command reader and presence check are lambdas that record each query. The last tests use the
 * system source, running real programs.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "fixtures/termios2_probe.h"
#include "qel/exception.h"
#include "qel/serport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qel::SerialPort;
using Config = qel::SerialPort::SerialConfig;

long elapsedMs(Clock::time_point since)
{
    // Truncates to whole milliseconds, so lower bounds such as "at least 40" are checked against
    // the rounded-down time.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Runs `action` and returns the exception it throws, failing when none comes.
qel::Exception thrownBy(const std::function<void()>& action)
{
    // Only qel::Exception is caught; any other exception leaves the test unhandled.
    try {
        action();
    } catch (const qel::Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    // An exception with an empty message and code 0 makes the caller's code and message checks
    // fail as well, not only this one.
    return qel::Exception("", 0);
}

std::string osText(int error)
{
    // The messages end with the system's own error text, so expectations are built from the same
    // strerror call rather than a fixed string.
    return std::strerror(error);
}

// Closing forgets the device and the settings it had.
void expectClosedWithDefaults(const SerialPort& port)
{
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.path(), "");
    EXPECT_EQ(port.config().toString(), Config().toString());
}

// Each fixture tree lives in its own uniquely named folder under the system temporary folder and
// is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "serport_test.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place, which is why the pattern is kept in
        // a mutable string and read back afterwards.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        fPath = pattern;
    }
    ~TempDir()
    {
        // Removal errors are swallowed so the destructor never throws while a test is unwinding.
        std::error_code ignored;
        fs::remove_all(fPath, ignored);
    }
    const fs::path& path() const { return fPath; }

    // Creates any missing parent folders first. With the default empty text it just leaves an
    // empty file, which is all the /dev entries need.
    void write(const std::string& relative, const std::string& text = "") const
    {
        fs::create_directories((fPath / relative).parent_path());
        std::ofstream(fPath / relative) << text;
    }

private:
    fs::path fPath;
};

// ---- Settings record ----

TEST(SerialConfigTest, DefaultsAndTextForm)
{
    Config cfg;
    // The defaults are 2400 bps, 8 data bits, 1 stop bit, parity 0 and a 40 ms time-out; clear()
    // restores exactly these.
    EXPECT_EQ(cfg.toString(), "baudrate(bps)=2400, databits=8, stopbits=1, parity=0, timeout(ms)=40");
    cfg.set(115200, 7, 2, 2, 500);
    EXPECT_EQ(cfg.toString(), "baudrate(bps)=115200, databits=7, stopbits=2, parity=2, timeout(ms)=500");
    cfg.clear();
    EXPECT_EQ(cfg.toString(), Config().toString());
}

TEST(SerialConfigTest, SetKeepsEveryFieldGivenAsMinusOneButTheBaudRate)
{
    Config cfg;
    cfg.set(115200, 7, 2, 1, 100);
    // -1 keeps the databits, stopbits, parity and timeout already set, but the baud rate is stored
    // as given, so the last call leaves it at -1.
    cfg.set(9600, -1, -1, -1, -1);
    EXPECT_EQ(cfg.baudrate(), 9600);
    EXPECT_EQ(cfg.databits(), 7);
    EXPECT_EQ(cfg.stopbits(), 2);
    EXPECT_EQ(cfg.parity(), 1);
    EXPECT_EQ(cfg.timeout(), 100);
    cfg.set(-1, -1, -1, -1, -1);
    EXPECT_EQ(cfg.baudrate(), -1);
}

TEST(SerialConfigTest, SettersAndCopies)
{
    Config cfg;
    cfg.baudrate(250000);
    cfg.databits(6);
    cfg.stopbits(2);
    cfg.parity(1);
    cfg.timeout(7);
    const Config copy(cfg);
    Config assigned;
    assigned = cfg;
    EXPECT_EQ(copy.toString(), "baudrate(bps)=250000, databits=6, stopbits=2, parity=1, timeout(ms)=7");
    EXPECT_EQ(assigned.toString(), copy.toString());
}

// ---- Closed port and argument checks ----

TEST(SerialPortTest, ClosedPortDescribesItselfAndRefusesEveryDeviceOperation)
{
    SerialPort port;
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.path(), "");
    EXPECT_EQ(port.toString(),
              "[Port] path: <empty>, isOpen: no, baudrate(bps)=2400, databits=8, stopbits=1, parity=0, timeout(ms)=40");

    char buf[4] = {};
    // Each device operation is listed, so every one is checked against the closed port; the loop
    // index names the one that misbehaves.
    const std::vector<std::function<void()>> operations = {
        [&] { port.configure(Config()); }, [&] { port.read(buf, 4); },           [&] { port.write(buf, 4); },
        [&] { port.flush(); },             [&] { port.purge(); },                [&] { port.setPin(SerialPort::DTR, true); },
        [&] { port.getPin(SerialPort::CTS); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        const qel::Exception e = thrownBy(operations[i]);
        EXPECT_EQ(e.getCode(), -32012) << "operation " << i;
        EXPECT_EQ(e.getMessage(), "Serial port closed") << "operation " << i;
    }
    // Closing a port that is not open is allowed and does nothing visible.
    EXPECT_NO_THROW(port.close());
}

TEST(SerialPortTest, OpenRefusesAnEmptyPathAndReportsAMissingDevice)
{
    TempDir dir;
    SerialPort port;
    // Both a null and an empty path are refused with the argument error -202 before any device is
    // tried.
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        const qel::Exception e = thrownBy([&] { port.open(path); });
        EXPECT_EQ(e.getCode(), -202);
        EXPECT_EQ(e.getMessage(), "Null or empty argument 'path'");
    }
    const std::string missing = (dir.path() / "ttyMissing").string();
    // A missing device gives -32017 with the quoted path and the ENOENT text, and leaves the port
    // closed with no path.
    const qel::Exception e = thrownBy([&] { port.open(missing); });
    EXPECT_EQ(e.getCode(), -32017);
    EXPECT_EQ(e.getMessage(), "Error opening \"" + missing + "\": " + osText(ENOENT));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.path(), "");
}

// A device that is no terminal refuses every line request; the port stays
// open after the failed configuration so the caller can close it.
TEST(SerialPortTest, DeviceThatRefusesTerminalRequestsGivesTheExactTexts)
{
    SerialPort port;
    Config cfg;
    cfg.timeout(1);
    // /dev/null opens, but reading its terminal settings fails with ENOTTY. The open still throws
    // -320, yet the port stays open under that path.
    const qel::Exception opened = thrownBy([&] { port.open("/dev/null", cfg); });
    const std::string tail = "\"/dev/null\": " + osText(ENOTTY);
    EXPECT_EQ(opened.getCode(), -320);
    EXPECT_EQ(opened.getMessage(), "Error getting config of " + tail);
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.path(), "/dev/null");

    // Every line request fails on the same terminal query, so each message ends with the quoted
    // path and the ENOTTY text. Setting the TxD pin also goes through the status query, like DTR.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { port.configure(cfg); }, "Error getting config of "},
        {[&] { port.flush(); }, "Error flushing serial port "},
        {[&] { port.purge(); }, "Error purging serial port "},
        {[&] { port.setPin(SerialPort::DTR, true); }, "Error getting serial port status "},
        {[&] { port.setPin(SerialPort::TxD, true); }, "Error getting serial port status "},
        {[&] { port.getPin(SerialPort::DCD); }, "Error getting serial port status "},
    };
    for (const auto& [operation, prefix] : cases) {
        const qel::Exception e = thrownBy(operation);
        EXPECT_EQ(e.getCode(), -320) << prefix;
        EXPECT_EQ(e.getMessage(), prefix + tail);
    }
    // End of file is no data, not a failure.
    char buf[8];
    // /dev/null is at end of file, so the read gives 0 bytes instead of throwing. The write is
    // taken whole, giving 3.
    EXPECT_EQ(port.read(buf, sizeof buf), 0);
    EXPECT_EQ(port.write("abc", 3), 3);

    port.close();
    expectClosedWithDefaults(port);
}

// ---- Pseudo-terminal pair ----

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // openpty fills the name of the slave side, which the port opens by path. Both descriptors
        // stay open so the test can act as the peer and inspect the line.
        char name[256] = {};
        ASSERT_EQ(openpty(&fMaster, &fSlave, name, nullptr, nullptr), 0) << std::strerror(errno);
        fSlaveName = name;
    }
    void TearDown() override
    {
        closeMaster();
        ::close(fSlave);
    }
    // Resets the descriptor to -1, so a test that has already hung up the peer does not close it
    // again in TearDown.
    void closeMaster()
    {
        if (fMaster >= 0)
            ::close(fMaster);
        fMaster = -1;
    }
    void sendFromPeer(const std::string& bytes) const
    {
        // Bytes written on the master arrive as input on the slave, where the port reads them.
        ASSERT_EQ(::write(fMaster, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    static Config withTimeout(long ms)
    {
        Config cfg;
        // 115200 bps, 8 data bits, 1 stop bit, no parity; only the time-out varies between tests.
        cfg.set(115200, 8, 1, 0, ms);
        return cfg;
    }
    void openPort(long timeoutMs) { fPort.open(fSlaveName, withTimeout(timeoutMs)); }
    // A read of `size` bytes into fBuf; `tookMs` is how long it lasted.
    long timedRead(long size, long& tookMs)
    {
        const auto start = Clock::now();
        const long count = fPort.read(fBuf, size);
        tookMs = elapsedMs(start);
        return count;
    }

    SerialPort fPort;
    char fBuf[16] = {};
    int fMaster = -1;
    int fSlave = -1;
    std::string fSlaveName;
};

TEST_F(PtyTest, AnyIntegerBaudRateReachesTheLine)
{
    SerialPort port;
    Config cfg;
    // 250000 and later 123457 are not among the standard terminal speeds. The probe reads them
    // back from the line's speed fields, showing the rate reached the line as a plain number.
    cfg.set(250000, 7, 2, 2, 40);
    port.open(fSlaveName, cfg);
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.path(), fSlaveName);
    EXPECT_EQ(port.config().toString(), cfg.toString());

    LineSpeeds speeds;
    ASSERT_TRUE(readLineSpeeds(fSlave, speeds));
    EXPECT_TRUE(speeds.speedFromFields);
    EXPECT_EQ(speeds.output, 250000u);
    EXPECT_EQ(speeds.input, 250000u);

    cfg.baudrate(123457);
    port.configure(cfg);
    ASSERT_TRUE(readLineSpeeds(fSlave, speeds));
    EXPECT_EQ(speeds.output, 123457u);
    EXPECT_EQ(port.config().baudrate(), 123457);
}

TEST_F(PtyTest, ImpossibleBaudRateIsRefusedAndTheSettingsStay)
{
    openPort(40);
    // 0, a negative rate and 2^40 are all refused with -202, and neither the stored settings nor
    // the line's 115200 change.
    for (long rate : {0L, -9600L, 1L << 40}) {
        Config bad = withTimeout(40);
        bad.baudrate(rate);
        const qel::Exception e = thrownBy([&] { fPort.configure(bad); });
        EXPECT_EQ(e.getCode(), -202) << rate;
    }
    EXPECT_EQ(fPort.config().baudrate(), 115200);
    LineSpeeds speeds;
    ASSERT_TRUE(readLineSpeeds(fSlave, speeds));
    EXPECT_EQ(speeds.output, 115200u);
}

TEST_F(PtyTest, WrittenBytesReachThePeerUnchanged)
{
    openPort(40);
    // Raw mode: no output translation of the line end.
    const std::string frame("\x01\x03\r\n\x7f", 5);
    EXPECT_EQ(fPort.write(frame.data(), static_cast<long>(frame.size())), 5);
    fPort.flush();
    char got[16] = {};
    ASSERT_EQ(::read(fMaster, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), frame);
    // A zero-length write is accepted and returns 0.
    EXPECT_EQ(fPort.write(got, 0), 0);
}

TEST_F(PtyTest, ReadReturnsWhatArrivedOnceTheLineIsIdle)
{
    openPort(40);
    // With "abc" the read returns 3 bytes only after the line has been quiet for the 40 ms
    // time-out. With nothing sent it returns 0 after the same wait.
    for (const std::string sent : {"abc", ""}) {
        sendFromPeer(sent);
        long took = 0;
        EXPECT_EQ(timedRead(10, took), static_cast<long>(sent.size()));
        EXPECT_GE(took, 40);
        EXPECT_LT(took, 5000);
        EXPECT_EQ(std::string(fBuf, sent.size()), sent);
    }
}

TEST_F(PtyTest, CompleteReadReturnsWithoutWaitingForTheTimeOut)
{
    openPort(10000);
    sendFromPeer("full");
    // A zero-size read returns 0 at once, and a read of 4 with 4 bytes queued returns them without
    // waiting out the 10 s time-out.
    for (long size : {0L, 4L}) {
        long took = 0;
        EXPECT_EQ(timedRead(size, took), size);
        EXPECT_LT(took, 5000);
    }
    EXPECT_EQ(std::string(fBuf, 4), "full");
}

TEST_F(PtyTest, BytesTricklingInExtendTheWait)
{
    // Each gap far below the time-out, so a peer thread that a busy machine
    // lets run late still keeps the line alive; all of them together longer.
    static constexpr long IDLE_MS = 1500;
    static constexpr int GAP_MS = 200;
    const std::string sent = "0123456789";
    openPort(IDLE_MS);
    // Timed from before the peer starts: on a busy machine the read may
    // begin after the first bytes were sent.
    const auto begin = Clock::now();
    // The string is captured by value, so the thread does not depend on the test's local variable.
    std::thread peer([this, sent] {
        for (char c : sent) {
            sendFromPeer(std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(GAP_MS));
        }
    });
    long took = 0;
    // Asks for 16 bytes but only 10 come, so the read can end only when the line goes idle.
    const long count = timedRead(16, took);
    const long waited = elapsedMs(begin);
    peer.join();
    // 10 bytes over 1800 ms: longer than the time-out, which counts from the
    // last byte and not from the call.
    EXPECT_EQ(count, 10);
    EXPECT_EQ(std::string(fBuf, 10), sent);
    // Nine gaps of 200 ms between the ten bytes, plus the 1500 ms idle wait after the last one,
    // give at least 9 * 200 + 1500 = 3300 ms.
    EXPECT_GE(waited, 9 * GAP_MS + IDLE_MS);
}

// A time-out too long to add to the clock in nanoseconds still means "wait":
// the read neither returns at once nor overflows.
TEST_F(PtyTest, HugeTimeOutWaitsForTheData)
{
    static constexpr int DELAY_MS = 100;
    // 10^13 ms and the largest long, both far beyond what a nanosecond deadline on the clock can
    // hold.
    for (long timeout : {10000000000000L, std::numeric_limits<long>::max()}) {
        openPort(timeout);
        // Timed from before the peer starts its delay: the read itself may
        // begin a little later on a busy machine.
        const auto begin = std::chrono::steady_clock::now();
        std::thread peer([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(DELAY_MS));
            sendFromPeer("late");
        });
        long took = 0;
        // The 4 bytes are asked for exactly, so the read ends as soon as "late" arrives instead of
        // waiting out the time-out.
        const long count = timedRead(4, took);
        const auto waited = std::chrono::steady_clock::now() - begin;
        peer.join();
        EXPECT_EQ(count, 4) << timeout;
        EXPECT_GE(waited, std::chrono::milliseconds(DELAY_MS)) << timeout;
        // Closed each time round so the next time-out is opened on a fresh port.
        fPort.close();
    }
}

TEST_F(PtyTest, NegativeTimeOutReadsWhatIsThere)
{
    // The most negative time-out means no wait: with nothing queued the read returns 0 at once.
    openPort(std::numeric_limits<long>::min());
    long took = 0;
    EXPECT_EQ(timedRead(4, took), 0);
    EXPECT_LT(took, 5000);
}

TEST_F(PtyTest, ArgumentChecksComeBeforeTheDevice)
{
    openPort(40);
    sendFromPeer("x");
    // Null buffers and negative sizes are refused with -202 before the device is touched, so the
    // queued byte is not consumed.
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { fPort.read(nullptr, 5); }, [&] { fPort.read(fBuf, -1); }, [&] { fPort.write(nullptr, 5); },
             [&] { fPort.write(fBuf, -1); }}) {
        const qel::Exception e = thrownBy(operation);
        EXPECT_EQ(e.getCode(), -202);
        EXPECT_EQ(e.getMessage(), "Null 'buf' argument or 'size' < 0");
    }
    // The byte is still there for a real read.
    EXPECT_EQ(fPort.read(fBuf, 1), 1);
}

TEST_F(PtyTest, PurgeDiscardsUnreadInput)
{
    openPort(20);
    sendFromPeer("stale");
    // Wait until the bytes are in the input queue before discarding them.
    for (int i = 0; i < 200; ++i) {
        int queued = 0;
        if (::ioctl(fSlave, FIONREAD, &queued) == 0 && queued == 5)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fPort.purge();
    char buf[8];
    // After the purge nothing is left, so the read waits the 20 ms time-out and returns 0.
    EXPECT_EQ(fPort.read(buf, sizeof buf), 0);
}

TEST_F(PtyTest, WriteAfterThePeerHungUpReportsTheDevice)
{
    openPort(20);
    // Closing the master hangs up the line, and the port's next write to the slave fails with EIO.
    closeMaster();
    const qel::Exception e = thrownBy([&] { fPort.write("x", 1); });
    EXPECT_EQ(e.getCode(), -320);
    EXPECT_EQ(e.getMessage(), "Error writing serial port \"" + fSlaveName + "\": " + osText(EIO));
    // A hung-up line reads as a silent one.
    char buf[4];
    EXPECT_EQ(fPort.read(buf, sizeof buf), 0);
}

TEST_F(PtyTest, CloseResetsTheSettingsAndCopiesTakeOnlyTheSettings)
{
    SerialPort port;
    Config cfg = withTimeout(77);
    port.open(fSlaveName, cfg);

    // A copy takes the settings only and opens nothing. Assigning a fresh port closes the target
    // and restores the defaults.
    const SerialPort copy(port);
    EXPECT_FALSE(copy.isOpen());
    EXPECT_EQ(copy.config().toString(), cfg.toString());

    SerialPort other;
    other.open(fSlaveName.c_str(), cfg);
    other = SerialPort();
    expectClosedWithDefaults(other);

    EXPECT_EQ(port.toString(), "[Port] path: " + fSlaveName + ", isOpen: yes, " + cfg.toString());
    port.close();
    expectClosedWithDefaults(port);
}

// ---- Discovery over a fixture tree ----

class EnumerationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dev folder holds serial, USB and ACM names, plus two others, all as empty files.
        // ttyS10 sits between ttyS1 and ttyS2 to check byte ordering.
        for (const char* name : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyACM0",
                                 "ttyprintk", "console"})
            fDir.write(std::string("dev/") + name);
        // ttyUSB1 has no udev answer, so its ids come from this well-formed modalias. ttyUSB2's
        // modalias lacks the 'p' before the product id and yields nothing.
        fDir.write("sys/class/tty/ttyUSB1/device/modalias", "usb:v2341p0043d0100dc02dsc00dp00ic02isc02ip01in00");
        fDir.write("sys/class/tty/ttyUSB2/device/modalias", "usb:v2341x0043d0100");
        // The fake udev answers by device path: ttyUSB0 with both ids, ttyACM0 with a different
        // product, and ttyS2 with a vendor only.
        fUdev["/dev/ttyUSB0"] = "DEVNAME=/dev/ttyUSB0\nID_VENDOR_ID=2341\nID_MODEL_ID=0043\nID_SERIAL=x\n";
        fUdev["/dev/ttyACM0"] = "ID_VENDOR_ID=2341\nID_MODEL_ID=0001\n";
        fUdev["/dev/ttyS2"] = "ID_VENDOR_ID=2341\n";
        // Reported as not answering, though its file exists.
        fAbsent = {"/dev/ttyS1"};
    }

    qel::SerialDeviceSource source()
    {
        qel::SerialDeviceSource src;
        src.root = fDir.path().string();
        // Records each argument vector and answers with the stored udev text for its last
        // argument, which is the device path; unknown paths get an empty answer.
        src.readCommand = [this](const std::vector<std::string>& argv) {
            fCommands.push_back(argv);
            const auto found = fUdev.find(argv.back());
            return found == fUdev.end() ? std::string() : found->second;
        };
        src.isPresent = [this](const std::string& path) { return fAbsent.count(path) == 0; };
        return src;
    }

    TempDir fDir;
    std::map<std::string, std::string> fUdev;
    std::set<std::string> fAbsent;
    std::vector<std::vector<std::string>> fCommands;
};

TEST_F(EnumerationTest, WithoutIdsListsTheAnsweringSerialPortsInByteOrder)
{
    // ttyS1 is left out as absent. The order is by bytes, so ttyS10 comes before ttyS2, and no USB
    // or ACM device is listed without ids.
    EXPECT_EQ(SerialPort::enumerate(0, 0, source()),
              (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS10", "/dev/ttyS2"}));
    // One udevadm query per candidate, even without a filter.
    EXPECT_EQ(fCommands.size(), 4u);
}

TEST_F(EnumerationTest, WithBothIdsListsTheMatchingUsbAdapters)
{
    // ttyUSB0 matches through udev and ttyUSB1 through its modalias. ttyACM0 differs in product
    // and ttyUSB2 has no readable ids.
    EXPECT_EQ(SerialPort::enumerate(0x2341, 0x0043, source()),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    fAbsent.insert("/dev/ttyUSB0");
    EXPECT_EQ(SerialPort::enumerate(0x2341, 0x0043, source()), (std::vector<std::string>{"/dev/ttyUSB1"}));
}

TEST_F(EnumerationTest, AVendorAloneFiltersTheSerialPorts)
{
    // ttyUSB0 shares the vendor but is not listed: a vendor alone filters the ttyS ports, and only
    // ttyS2 carries that vendor.
    EXPECT_EQ(SerialPort::enumerate(0x2341, 0, source()), (std::vector<std::string>{"/dev/ttyS2"}));
    EXPECT_TRUE(SerialPort::enumerate(0x1234, 0, source()).empty());
}

TEST_F(EnumerationTest, UnreadableDeviceFolderGivesAnEmptyList)
{
    qel::SerialDeviceSource src = source();
    src.root = (fDir.path() / "nowhere").string();
    EXPECT_TRUE(SerialPort::enumerate(0, 0, src).empty());
}

TEST_F(EnumerationTest, IdsComeFromUdevThenFromTheModalias)
{
    struct Case {
        const char* path;
        int vid;
        int pid;
    };
    for (const Case& c : {Case{"/dev/ttyUSB0", 0x2341, 0x0043}, Case{"/dev/ttyUSB1", 0x2341, 0x0043},
                          Case{"/dev/ttyUSB2", 0, 0}, Case{"/dev/ttyS0", 0, 0}, Case{"", 0, 0}}) {
        int vid = -1;
        int pid = -1;
        // The ids start at -1, so a 0 result shows the lookup writes zeros when it finds nothing,
        // including for an empty path.
        SerialPort::getVidPidByPath(c.path, vid, pid, source());
        EXPECT_EQ(vid, c.vid) << c.path;
        EXPECT_EQ(pid, c.pid) << c.path;
    }
    ASSERT_FALSE(fCommands.empty());
    // The first query is for ttyUSB0, and it asks udevadm for the device's properties with the
    // path as the last argument.
    EXPECT_EQ(fCommands.front(),
              (std::vector<std::string>{"udevadm", "info", "-q", "property", "-n", "/dev/ttyUSB0"}));
}

TEST_F(EnumerationTest, ACommandReaderThatFailsLeavesTheIdsAtZero)
{
    qel::SerialDeviceSource src = source();
    // A reader that throws is handled inside the lookup: the modalias is not used, and both ids
    // end at 0.
    src.readCommand = [](const std::vector<std::string>&) -> std::string { throw std::runtime_error("broken"); };
    int vid = -1;
    int pid = -1;
    EXPECT_NO_THROW(SerialPort::getVidPidByPath("/dev/ttyUSB1", vid, pid, src));
    EXPECT_EQ(vid, 0);
    EXPECT_EQ(pid, 0);
}

// ---- The system's command runner ----

TEST(SerialCommandTest, DevicePathsReachTheCommandVerbatimAndRunNothing)
{
    TempDir dir;
    const std::string marker = (dir.path() / "ran").string();
    // The path carries a quote, semicolons and a command substitution that would create the marker
    // if any shell interpreted it.
    const std::string crafted = "/dev/ttyUSB0\"; touch '" + marker + "'; echo \"$(touch " + marker + ")";

    // Run udevadm's argument vector with echo in its place: the path comes
    // back as one argument and no shell ever sees it.
    const qel::SerialDeviceSource system = qel::SerialDeviceSource::system();
    qel::SerialDeviceSource echoing = system;
    std::string echoed;
    // Swaps only the program name, so the system reader runs echo with udevadm's arguments. Echo's
    // output then shows them joined by single spaces, exactly as passed.
    echoing.readCommand = [&](std::vector<std::string> argv) {
        argv.front() = "echo";
        echoed = system.readCommand(argv);
        return echoed;
    };
    int vid = -1;
    int pid = -1;
    SerialPort::getVidPidByPath(crafted.c_str(), vid, pid, echoing);
    EXPECT_EQ(echoed, "info -q property -n " + crafted + "\n");
    EXPECT_EQ(vid, 0);

    // The default system source runs the real command; the crafted path yields zero ids and the
    // marker is never created.
    SerialPort::getVidPidByPath(crafted.c_str(), vid, pid);
    EXPECT_EQ(vid, 0);
    EXPECT_EQ(pid, 0);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(SerialCommandTest, AMissingProgramYieldsNoOutput)
{
    const qel::SerialDeviceSource system = qel::SerialDeviceSource::system();
    // A program that cannot be run and an empty argument vector both give empty output. printf's
    // output comes back byte for byte, with the semicolon untouched.
    EXPECT_EQ(system.readCommand({"tarvello-test-no-such-program", "x"}), "");
    EXPECT_EQ(system.readCommand({}), "");
    EXPECT_EQ(system.readCommand({"printf", "%s", "a;b"}), "a;b");
}

TEST(SerialPresenceTest, OnlyTerminalsWithModemLinesAnswer)
{
    TempDir dir;
    dir.write("plain");
    // A plain file, a missing path, /dev/null and a null pointer all test false.
    EXPECT_FALSE(SerialPort::testPort((dir.path() / "plain").c_str()));
    EXPECT_FALSE(SerialPort::testPort((dir.path() / "missing").c_str()));
    EXPECT_FALSE(SerialPort::testPort("/dev/null"));
    EXPECT_FALSE(SerialPort::testPort(nullptr));
    EXPECT_TRUE(qel::Port::enumerate().empty());
    EXPECT_TRUE(qel::Port::enumerate(1, 2).empty());
}

}  // namespace
