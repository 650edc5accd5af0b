/*
 * Tests the device record and its parts: port info, measured variables, the status and failure bit
 * sets, and the Device that gathers them. Each part is checked in its text form, its JSON object
 * and a read back through fromJson, and in its memory shape: integer types, sizes, member order,
 * bit positions and virtual-table slots. connectedDevice builds one filled record shared by the
 * text, JSON and copy tests. Reading JSON sets missing keys to zero rather than to the defaults a
 * fresh object holds, which several tests pin.
 */
#include "model/device.h"

#include <cstring>
#include <sstream>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "model/record_support.h"

using namespace tarvello;

namespace {

// Enums are held as 32-bit integers, and these fields keep fixed widths, last a 64-bit millisecond
// time.
static_assert(std::is_same_v<std::underlying_type_t<PortType>, int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<ProtocolType>, int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<ChargeBatteryLevel>, int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<LineSensLevel>, int32_t>);
static_assert(std::is_same_v<decltype(Device::last), int64_t>);
static_assert(std::is_same_v<decltype(Device::family), int32_t>);
static_assert(std::is_same_v<decltype(DeviceVars::vInput), float>);
static_assert(std::is_same_v<decltype(DeviceVars::lineSense), int32_t>);
// The virtual table pointer, then 25 and 12 bits in whole bytes.
static_assert(sizeof(DeviceFlags) == 16 && sizeof(DeviceFailFlags) == 16);
// The table pointer and 24 four-byte values, `random` padded to four bytes.
static_assert(sizeof(DeviceVars) == 8 + 24 * 4);

// The text of default serial settings, which the default port and several port texts end with.
const char* const SERIAL_DEFAULTS = "config: {baudrate(bps)=2400, databits=8, stopbits=1, parity=0, timeout(ms)=40}";

template <typename Enum>
std::string printed(int32_t value)
{
    std::ostringstream out;
    out << static_cast<Enum>(value);
    return out.str();
}

// Byte offset of a member inside its record, to check declaration order.
template <typename Record, typename Member>
size_t offsetIn(const Record& record, const Member& member)
{
    // Distance in bytes from the record's start to the member; only the order of these offsets is
    // checked, not their values.
    return static_cast<size_t>(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&record));
}

void expectIncreasing(const std::vector<size_t>& offsets)
{
    // Each offset must be strictly greater than the one before, and a failure names the index of
    // the member out of order.
    for (size_t i = 1; i < offsets.size(); ++i) {
        EXPECT_LT(offsets[i - 1], offsets[i]) << "member " << i;
    }
}

Device connectedDevice()
{
    Device device;
    device.id = "A1B2C3D4E5";
    device.family = 3;
    device.model = 12;
    device.version = "2.04";
    device.idPc = "pc-7";
    device.name = "Kestrel 1500";
    device.userName = "rack";
    device.protocol = ProtocolType::Dorv;
    // A HID port with no name given, so its name comes from the path.
    device.port.set(PortType::HID, "/dev/hidraw1", nullptr, 0x0665, 0x5161);
    device.vars.vInput = 220.5f;
    device.vars.cBattery = 99.6f;
    device.vars.lineSense = 2;
    device.flags.connected = true;
    device.flags.opBattery = true;
    device.fail.endBattery = true;
    return device;
}

}  // namespace

TEST(DeviceEnums, PrintNamesAndOtherValuesAsNumbers)
{
    EXPECT_EQ(printed<PortType>(0), "Unknown");
    EXPECT_EQ(printed<PortType>(1), "RS232");
    EXPECT_EQ(printed<PortType>(2), "HID");
    EXPECT_EQ(printed<PortType>(3), "CDC");
    EXPECT_EQ(printed<PortType>(-1), "-1");
    EXPECT_EQ(printed<ProtocolType>(0), "Unknown");
    EXPECT_EQ(printed<ProtocolType>(1), "Pellox");
    EXPECT_EQ(printed<ProtocolType>(2), "Dorv");
    EXPECT_EQ(printed<ProtocolType>(3), "Kaviro");
    EXPECT_EQ(printed<ProtocolType>(4), "Tumb");
    EXPECT_EQ(printed<ProtocolType>(7), "7");
    EXPECT_EQ(printed<ChargeBatteryLevel>(0), "Low");
    EXPECT_EQ(printed<ChargeBatteryLevel>(1), "High");
    EXPECT_EQ(printed<ChargeBatteryLevel>(2), "2");
    // Besides 0 to 4, the values 11 and 12 also print as names; the other values print as numbers.
    const char* const lineSens[] = {"Very Low", "Low", "Normal", "High", "Very High", "5", "6", "7",
                                    "8",        "9",   "10",     "Low",  "Normal",    "13"};
    for (int32_t value = 0; value < 14; ++value) {
        EXPECT_EQ(printed<LineSensLevel>(value), lineSens[value]) << value;
    }
}

TEST(DeviceEnums, ParseWholeTextInAnyCase)
{
    const struct {
        const char* text;
        PortType type;
    } ports[] = {
        {"RS232", PortType::RS232}, {"rs232", PortType::RS232},  {"Rs232", PortType::RS232},
        {"hid", PortType::HID},     {"CDC", PortType::CDC},      {"Unknown", PortType::Unknown},
        {" rs232", PortType::Unknown}, {"rs232 ", PortType::Unknown}, {"", PortType::Unknown},
        {nullptr, PortType::Unknown}, {"usb", PortType::Unknown},
    };
    // Each case starts from CDC, so a failed parse shows as a reset to Unknown: matching ignores
    // case but not spaces, and null or empty text also gives Unknown.
    for (const auto& c : ports) {
        PortInfo port;
        port.type = PortType::CDC;
        port.typeFromStr(c.text);
        EXPECT_EQ(port.type, c.type) << (c.text ? c.text : "(null)");
    }

    Device device;
    device.protocolFromStr("PELLOX");
    EXPECT_EQ(device.protocol, ProtocolType::Pellox);
    device.protocolFromStr(std::string("tumb"));
    EXPECT_EQ(device.protocol, ProtocolType::Tumb);
    // The null-pointer form resets the protocol to Unknown rather than keeping Tumb.
    device.protocolFromStr(static_cast<const char*>(nullptr));
    EXPECT_EQ(device.protocol, ProtocolType::Unknown);
}

TEST(PortInfo, SetKeepsOldValuesForEmptyArguments)
{
    PortInfo port;
    port.isSoftUsb = true;
    // A null name takes the last component of the path, and set also clears isSoftUsb.
    port.set(PortType::CDC, "/dev/ttyACM0", nullptr, 0, 0);
    EXPECT_EQ(port.type, PortType::CDC);
    EXPECT_EQ(port.path, "/dev/ttyACM0");
    EXPECT_EQ(port.name, "ttyACM0");
    EXPECT_EQ(port.vid, 0);
    EXPECT_EQ(port.pid, 0);
    EXPECT_FALSE(port.isSoftUsb);

    // An empty path keeps the old path, and non-zero ids replace the old ids.
    port.set(PortType::CDC, "", "modem", 0x2341, 0x0043);
    EXPECT_EQ(port.path, "/dev/ttyACM0");
    EXPECT_EQ(port.name, "modem");
    EXPECT_EQ(port.vid, 0x2341);
    EXPECT_EQ(port.pid, 0x0043);

    // A new path derives the name again, unless a name is given with it.
    port.set(PortType::RS232, "/dev/ttyS1", nullptr, 0, 0);
    EXPECT_EQ(port.name, "ttyS1");
    // Ids of 0 keep the previous ones.
    EXPECT_EQ(port.vid, 0x2341);
    port.set(PortType::RS232, "/dev/ttyS2", "console", 0, 0);
    EXPECT_EQ(port.name, "console");
}

TEST(PortInfo, SerialSettingsOnlyFromTheSixArgumentForm)
{
    qel::SerialPort::SerialConfig fast;
    fast.set(115200, 7, 2, 1, 100);

    // Only this form takes serial settings.
    const PortInfo port(PortType::RS232, "/dev/ttyUSB0", fast, nullptr, 0, 0);
    EXPECT_EQ(port.name, "ttyUSB0");
    EXPECT_EQ(port.config.baudrate(), 115200);
    EXPECT_EQ(port.config.timeout(), 100);

    PortInfo kept(port);
    // The five-argument set leaves config as it was.
    kept.set(PortType::RS232, "/dev/ttyUSB1", nullptr, 0, 0);
    EXPECT_EQ(kept.config.baudrate(), 115200);
    EXPECT_EQ(kept.config.databits(), 7);

    // A null or an empty path gives an empty name.
    EXPECT_EQ(PortInfo().extractNameFromPath(nullptr, PortType::RS232), "");
    EXPECT_EQ(PortInfo().extractNameFromPath("", PortType::RS232), "");
}

TEST(PortInfo, TextForms)
{
    const struct {
        PortType type;
        const char* path;
        int vid;
        int pid;
        bool softUsb;
        std::string text;
    } cases[] = {
        {PortType::Unknown, nullptr, 0, 0, false, std::string("port=Unknown, path=<empty>, name=<empty>, ") + SERIAL_DEFAULTS},
        {PortType::HID, "/dev/hidraw0", 0x665, 0x5161, true, "port=HID(S), path=/dev/hidraw0, name=hidraw0, vid=0665, pid=5161"},
        {PortType::HID, "/dev/hidraw0", 0xabc, 0, false, "port=HID, path=/dev/hidraw0, name=hidraw0"},
        {PortType::RS232, "/dev/ttyS0", 0x10, 0x20, true,
         std::string("port=RS232, path=/dev/ttyS0, name=ttyS0, ") + SERIAL_DEFAULTS},
        {PortType::CDC, "/dev/ttyACM0", 0x2341, 0x43, false,
         std::string("port=CDC, path=/dev/ttyACM0, name=ttyACM0, vid=2341, pid=0043, ") + SERIAL_DEFAULTS},
        {static_cast<PortType>(9), "/dev/x", 0x12345, 1, false,
         std::string("port=9, path=/dev/x, name=x, vid=12345, pid=0001, ") + SERIAL_DEFAULTS},
    };
    // HID shows ids only when isSoftUsb, marked HID(S); RS232 never shows ids and CDC always does,
    // both ending with the serial settings. An unknown type prints its number, its ids and the
    // settings; ids are hex padded to four digits, but a longer one, as 12345, prints whole.
    for (const auto& c : cases) {
        PortInfo port(c.type, c.path, nullptr, c.vid, c.pid);
        port.isSoftUsb = c.softUsb;
        EXPECT_EQ(port.toString(), c.text);
    }
}

TEST(PortInfo, JsonFormAndRoundTrip)
{
    qel::SerialPort::SerialConfig config;
    config.set(9600, 7, 2, 2, 250);
    PortInfo port(PortType::CDC, "/dev/ttyACM0", config, nullptr, 0x2341, 0x43);
    // Keys come out in alphabetical order and the ids in decimal: 0x2341 is 9025 and 0x43 is 67,
    // while the type is written as its name.
    EXPECT_EQ(jsonText(port.toJson()),
              "{\"config\":{\"baudrate\":9600,\"databits\":7,\"parity\":2,\"stopbits\":2,\"timeout\":250},"
              "\"isSoftUsb\":0,\"name\":\"ttyACM0\",\"path\":\"/dev/ttyACM0\",\"pid\":67,\"type\":\"CDC\","
              "\"vid\":9025}");

    expectJsonRoundTrip(port);
}

TEST(PortInfo, MissingKeysReadAsZeroNotDefaults)
{
    PortInfo port(PortType::RS232, "/dev/ttyS0", nullptr, 1, 2);
    // Every absent key reads as zero, the serial settings included, rather than as the 2400-baud
    // defaults; isSoftUsb accepts TRUE as text.
    port.fromJson(parseObject(R"({"type":"hid","isSoftUsb":"TRUE"})"));
    EXPECT_EQ(port.type, PortType::HID);
    EXPECT_TRUE(port.isSoftUsb);
    EXPECT_EQ(port.path, "");
    EXPECT_EQ(port.vid, 0);
    EXPECT_EQ(port.config.baudrate(), 0);
    EXPECT_EQ(port.config.databits(), 0);
    EXPECT_EQ(port.config.stopbits(), 0);
    EXPECT_EQ(port.config.parity(), 0);
    EXPECT_EQ(port.config.timeout(), 0);
}

TEST(DeviceVars, TextFormListsLineSenseBeforeIcBattery)
{
    DeviceVars vars;
    // Measurements print with one decimal, and cBattery, icBattery and the nominal values as whole
    // numbers; lineSense comes before icBattery although it is declared after it.
    EXPECT_EQ(vars.toString(),
              "vInput=0.0,vOutput=0.0,iOutput=0.0,pOutput=0.0,fOutput=0.0,vBattery=0.0,cBattery=0,"
              "temperature=0.0,lineSense=12,icBattery=0,shutdownTimer=-1,wakeupTimer=-1,nightoffTimer=-1,"
              "nominalVInput=0,nominalVOutput=0,nominalPOutput=0,nominalFOutput=0,nominalVBattery=0,"
              "ledRed=0,ledGreen=0,ledBlue=0,random=0,tDasko=0,pDasko=0");

    vars.vInput = 230;
    vars.vOutput = 119.96f;
    vars.cBattery = 99.6f;
    vars.icBattery = 1;
    vars.nominalPOutput = 1499.5f;
    vars.random = true;
    vars.pDasko = -3;
    // Printing rounds: 119.96 gives 120.0, a cBattery of 99.6 gives 100 and 1499.5 gives 1500.
    EXPECT_EQ(vars.toString(),
              "vInput=230.0,vOutput=120.0,iOutput=0.0,pOutput=0.0,fOutput=0.0,vBattery=0.0,cBattery=100,"
              "temperature=0.0,lineSense=12,icBattery=1,shutdownTimer=-1,wakeupTimer=-1,nightoffTimer=-1,"
              "nominalVInput=0,nominalVOutput=0,nominalPOutput=1500,nominalFOutput=0,nominalVBattery=0,"
              "ledRed=0,ledGreen=0,ledBlue=0,random=1,tDasko=0,pDasko=-3");
}

TEST(DeviceVars, JsonWritesEveryKeyAndReadsMissingOnesAsZero)
{
    DeviceVars vars;
    vars.vInput = 220.5f;
    vars.random = true;
    // Every key is written, even at its default, in alphabetical order, and floats without
    // trailing zeros.
    EXPECT_EQ(jsonText(vars.toJson()),
              "{\"cBattery\":0,\"fOutput\":0,\"iOutput\":0,\"icBattery\":0,\"ledBlue\":0,\"ledGreen\":0,"
              "\"ledRed\":0,\"lineSense\":12,\"nightoffTimer\":-1,\"nominalFOutput\":0,\"nominalPOutput\":0,"
              "\"nominalVBattery\":0,\"nominalVInput\":0,\"nominalVOutput\":0,\"pDasko\":0,\"pOutput\":0,"
              "\"random\":1,\"shutdownTimer\":-1,\"tDasko\":0,\"temperature\":0,\"vBattery\":0,"
              "\"vInput\":220.5,\"vOutput\":0,\"wakeupTimer\":-1}");

    DeviceVars read;
    // Numbers may arrive as strings, and integer fields drop the fraction toward zero: 255.9 gives
    // 255 and -7.8 gives -7.
    read.fromJson(parseObject(R"({"vInput":"231.5","ledRed":255.9,"tDasko":-7.8,"random":"1"})"));
    EXPECT_FLOAT_EQ(read.vInput, 231.5f);
    EXPECT_EQ(read.ledRed, 255);
    EXPECT_EQ(read.tDasko, -7);
    EXPECT_TRUE(read.random);
    // Absent keys give 0, even for lineSense and the timers, whose defaults are 12 and -1.
    EXPECT_EQ(read.lineSense, 0);
    EXPECT_EQ(read.shutdownTimer, 0);
    EXPECT_EQ(read.wakeupTimer, 0);
    EXPECT_EQ(read.nightoffTimer, 0);
}

TEST(DeviceVars, HugeNumbersWrapInsteadOfOverflowing)
{
    DeviceVars vars;
    // 4294967297 is 2^32 + 1, so keeping its low 32 bits leaves 1; the text nan gives 0.
    vars.fromJson(parseObject(R"({"ledRed":4294967297,"ledGreen":1e300,"ledBlue":"nan"})"));
    EXPECT_EQ(vars.ledRed, 1);
    EXPECT_EQ(vars.ledGreen, -1);  // beyond 64 bits: all bits set
    EXPECT_EQ(vars.ledBlue, 0);
}

// A bit's number is its place: bit n lies in byte n / 8 at position n % 8
// after the virtual table pointer, and the text lists the bits in that order.
template <typename Bits>
void expectBitLayout(const std::vector<const char*>& names)
{
    for (size_t n = 0; n < names.size(); ++n) {
        // For each name, a record read from JSON with only that key must have exactly that bit on
        // in memory, write back only that key, and copy to the same JSON.
        qel::JsonObject json;
        json.setValue(names[n], qel::JsonValue(1));
        Bits bits;
        bits.fromJson(json);

        // Only the bits' own bytes: what follows them is padding.
        unsigned char bytes[sizeof(Bits) - sizeof(void*)];
        std::memcpy(bytes, reinterpret_cast<const char*>(&bits) + sizeof(void*), sizeof(bytes));
        for (size_t bit = 0; bit < names.size(); ++bit) {
            // Bit n is read from byte n / 8 at position n % 8, so bit 10 is bit 2 of the second
            // byte.
            const bool set = (bytes[bit / 8] >> (bit % 8)) & 1U;
            EXPECT_EQ(set, bit == n) << names[n] << " bit " << bit;
        }
        EXPECT_EQ(jsonText(bits.toJson()), std::string("{\"") + names[n] + "\":1}");
        EXPECT_EQ(jsonText(Bits(bits).toJson()), jsonText(bits.toJson()));
    }
}

// Turns each member of the flag-list macros into its name as a string, each followed by a comma
// for the initializer list.
#define BIT_NAME(member) #member,

TEST(DeviceFlags, BitNumbersFollowDeclarationOrder)
{
    // The macro lists give the members in declaration order, so name n must be bit n.
    expectBitLayout<DeviceFlags>({TAV_DEVICE_FLAGS(BIT_NAME)});
    expectBitLayout<DeviceFailFlags>({TAV_DEVICE_FAIL_FLAGS(BIT_NAME)});
}

TEST(DeviceFlags, TextAndJsonForms)
{
    DeviceFlags flags;
    EXPECT_EQ(flags.toString(),
              "connected=0,inShutdown=0,opStartup=0,opBattery=0,opStandBy=0,opCheckup=0,opWarning=0,"
              "noVInput=0,loVInput=0,hiVInput=0,loFInput=0,hiFInput=0,noSyncInput=0,syncInput=0,noiseInput=0,"
              "hiPOutput=0,loBattery=0,maxBattery=0,noBattery=0,oldBattery=0,moreBattery=0,lessBattery=0,"
              "shutdownTimerActive=0,remoteControlActive=0,noCalibrated=0");
    // JSON keeps only the bits that are set, while the text lists all of them.
    EXPECT_EQ(jsonText(flags.toJson()), "{}");

    flags.opBattery = true;
    flags.loBattery = true;
    EXPECT_EQ(jsonText(flags.toJson()), "{\"loBattery\":1,\"opBattery\":1}");

    DeviceFailFlags fail;
    fail.overtemp = true;
    fail.abnormalVBattery = true;
    EXPECT_EQ(fail.toString(),
              "overtemp=1,internal=0,overload=0,shortcircuit=0,inverter=0,fan=0,tiristor=0,endBattery=0,"
              "loVInput=0,abnormalVOutput=0,hiPOutput=0,abnormalVBattery=1");

    DeviceFlags read;
    read.connected = true;
    // fromJson clears each bit absent from the object, as connected shows; true, the text 1 and
    // numeric 0 are read, but yes is not taken as true.
    read.fromJson(parseObject(R"({"opBattery":true,"loBattery":"1","noBattery":0,"hiVInput":"yes"})"));
    EXPECT_FALSE(read.connected);
    EXPECT_TRUE(read.opBattery);
    EXPECT_TRUE(read.loBattery);
    EXPECT_FALSE(read.noBattery);
    EXPECT_FALSE(read.hiVInput);
}

TEST(Device, MembersKeepTheirOrder)
{
    const Device d;
    // Each list must come out in rising offsets, which ties the test to the order the members are
    // declared in.
    expectIncreasing({offsetIn(d, d.vars), offsetIn(d, d.flags), offsetIn(d, d.fail), offsetIn(d, d.id),
                      offsetIn(d, d.family), offsetIn(d, d.model), offsetIn(d, d.version), offsetIn(d, d.idPc),
                      offsetIn(d, d.last), offsetIn(d, d.port), offsetIn(d, d.protocol), offsetIn(d, d.name),
                      offsetIn(d, d.userName), offsetIn(d, d.userProd), offsetIn(d, d.linkLost),
                      offsetIn(d, d.linkUpCount), offsetIn(d, d.linkLostCount)});
    const DeviceVars v;
    expectIncreasing({offsetIn(v, v.vInput), offsetIn(v, v.temperature), offsetIn(v, v.icBattery),
                      offsetIn(v, v.lineSense), offsetIn(v, v.nightoffTimer), offsetIn(v, v.nominalVInput),
                      offsetIn(v, v.nominalVBattery), offsetIn(v, v.ledRed), offsetIn(v, v.random),
                      offsetIn(v, v.tDasko), offsetIn(v, v.pDasko)});
    const PortInfo p;
    expectIncreasing({offsetIn(p, p.type), offsetIn(p, p.path), offsetIn(p, p.name), offsetIn(p, p.vid),
                      offsetIn(p, p.pid), offsetIn(p, p.config), offsetIn(p, p.isSoftUsb)});
}

TEST(Device, VirtualOperationsInSlotOrder)
{
    using P = PortInfo;
    using Config = qel::SerialPort::SerialConfig;
    // toString and toStr hold slots 2 and 3, ahead of the members checked from slot four on.
    EXPECT_EQ(vtableSlot(&P::toString), 2);
    EXPECT_EQ(vtableSlot(&P::toStr), 3);
    expectSlotsFromFour({vtableSlot(&P::extractNameFromPath), vtableSlot(&P::operator=),
                         vtableSlot(static_cast<void (P::*)(const PortType&, const char*, const char*, int, int)>(&P::set)),
                         vtableSlot(static_cast<void (P::*)(const PortType&, const char*, const Config&, const char*, int, int)>(
                             &P::set)),
                         vtableSlot(&P::clear), vtableSlot(&P::typeAsStr),
                         vtableSlot(static_cast<void (P::*)(const char*)>(&P::typeFromStr)),
                         vtableSlot(static_cast<void (P::*)(const std::string&)>(&P::typeFromStr)),
                         vtableSlot(&P::fromJson), vtableSlot(&P::toJson)});
    expectSlotsFromFour({vtableSlot(&Device::operator=), vtableSlot(&Device::clear), vtableSlot(&Device::protocolAsStr),
                         vtableSlot(static_cast<void (Device::*)(const char*)>(&Device::protocolFromStr)),
                         vtableSlot(static_cast<void (Device::*)(const std::string&)>(&Device::protocolFromStr)),
                         vtableSlot(&Device::fromJson), vtableSlot(&Device::toJson)});
    expectSlotsFromFour({vtableSlot(&DeviceVars::operator=), vtableSlot(&DeviceVars::clear),
                         vtableSlot(&DeviceVars::fromJson), vtableSlot(&DeviceVars::toJson)});
    expectSlotsFromFour({vtableSlot(&DeviceFlags::operator=), vtableSlot(&DeviceFlags::clear),
                         vtableSlot(&DeviceFlags::fromJson), vtableSlot(&DeviceFlags::toJson)});
}

TEST(Device, DefaultRecord)
{
    const Device device;
    // An empty id writes an empty object.
    EXPECT_EQ(jsonText(device.toJson()), "{}");
    // Empty texts print as <unknown>, and name, userName and last are left out when empty or zero.
    EXPECT_EQ(device.toString(),
              "\nid=<unknown>, \nfamily=<unknown>, \nmodel=<unknown>, \nversion=<unknown>, \nprotocol=Unknown, \n"
              "port: {port=Unknown, path=<empty>, name=<empty>, " + std::string(SERIAL_DEFAULTS) + "}, \n"
              "vars: {" + DeviceVars().toString() + "}, \n"
              "flags: {" + DeviceFlags().toString() + "}, \n"
              "fail: {" + DeviceFailFlags().toString() + "}, \n"
              "idPc=<unknown>\n");
}

TEST(Device, TextWithUserTextsAndLastReading)
{
    Device device = connectedDevice();
    device.last = 1700000000123;  // 2023-11-14 22:13:20.123 UTC
    const std::string text = device.toString();
    // rfind from position 0 can match only at the start, so this checks how the text begins; name
    // and userName follow id when they are set.
    EXPECT_EQ(text.rfind("\nid=A1B2C3D4E5, \nname=Kestrel 1500, \nuserName=rack, \nfamily=3, \nmodel=12, \n"
                         "version=2.04, \nprotocol=Dorv, \nport: {port=HID, path=/dev/hidraw1, name=hidraw1, "
                         "vid=0665, pid=5161}, \n",
                         0),
              0U);
    // last prints after idPc as a date and time with its milliseconds.
    EXPECT_NE(text.find("}, \nidPc=pc-7, \nlast=2023/11/14 22:13:20.123\n"), std::string::npos) << text;
}

TEST(Device, JsonFormOfAConnectedDevice)
{
    Device device = connectedDevice();
    device.last = 1700000000123;
    const std::string vars = jsonText(device.vars.toJson());
    const std::string port = jsonText(device.port.toJson());
    // Status bits go under status and failure bits under failures, each holding only the set bits,
    // last as ISO 8601 UTC text with milliseconds, and port and vars as their own JSON.
    EXPECT_EQ(jsonText(device.toJson()),
              "{\"failures\":{\"endBattery\":1},\"family\":3,\"id\":\"A1B2C3D4E5\",\"idPc\":\"pc-7\","
              "\"last\":\"2023-11-14T22:13:20.123Z\",\"model\":12,\"name\":\"Kestrel 1500\",\"port\":" + port +
              ",\"protocol\":\"Dorv\",\"status\":{\"connected\":1,\"opBattery\":1},\"userName\":\"rack\","
              "\"vars\":" + vars + ",\"version\":\"2.04\"}");

    expectJsonRoundTrip(device);
}

TEST(Device, JsonLeavesOutWhatIsNotSet)
{
    Device device;
    device.id = "A1B2C3D4E5";
    device.protocol = static_cast<ProtocolType>(7);
    // With an unknown port type and no connection, port and vars are left out, while family and
    // model write their -1 defaults and the protocol 7 its number.
    EXPECT_EQ(jsonText(device.toJson()),
              "{\"failures\":{},\"family\":-1,\"id\":\"A1B2C3D4E5\",\"idPc\":\"\",\"model\":-1,"
              "\"protocol\":\"7\",\"status\":{}}");

    device.fromJson(device.toJson());
    // The protocol text 7 matches no name and reads back as Unknown; the absent port reads with
    // zero serial settings.
    EXPECT_EQ(device.protocol, ProtocolType::Unknown);
    EXPECT_EQ(device.family, -1);
    EXPECT_EQ(device.port.type, PortType::Unknown);
    EXPECT_EQ(device.port.config.baudrate(), 0);
    // No "vars" while disconnected: every measurement reads as 0.
    EXPECT_EQ(device.vars.lineSense, 0);
    EXPECT_EQ(device.vars.shutdownTimer, 0);
}

TEST(Device, EmptyIdWritesNothing)
{
    Device device = connectedDevice();
    device.id.clear();
    // An empty id writes nothing at all, whatever else is set.
    EXPECT_EQ(jsonText(device.toJson()), "{}");
    device.fromJson(device.toJson());
    // Reading the empty object zeroes family and model instead of restoring -1.
    EXPECT_EQ(device.family, 0);
    EXPECT_EQ(device.model, 0);
    EXPECT_EQ(device.last, 0);
    EXPECT_EQ(device.name, "");
}

TEST(Device, EngineMembersAreSetByConstructorsAndNeverCopied)
{
    Device source = connectedDevice();
    source.linkLost = true;
    source.linkUpCount = 4;
    source.linkLostCount = 9;

    // Copy construction leaves the link fields at their initial values.
    const Device copy(source);
    EXPECT_FALSE(copy.linkLost);
    EXPECT_EQ(copy.linkUpCount, 0);
    EXPECT_EQ(copy.linkLostCount, 0);
    EXPECT_EQ(copy.toString(), source.toString());

    Device target;
    target.linkLost = false;
    target.linkUpCount = 2;
    target.linkLostCount = 1;
    // Assignment keeps the target's own link fields.
    target = source;
    EXPECT_EQ(target.id, "A1B2C3D4E5");
    EXPECT_FALSE(target.linkLost);
    EXPECT_EQ(target.linkUpCount, 2);
    EXPECT_EQ(target.linkLostCount, 1);

    // clear and fromJson leave the link fields as they were, so source still holds true, 4 and 9.
    source.clear();
    source.fromJson(copy.toJson());
    EXPECT_TRUE(source.linkLost);
    EXPECT_EQ(source.linkUpCount, 4);
    EXPECT_EQ(source.linkLostCount, 9);
    EXPECT_EQ(source.id, "A1B2C3D4E5");
}
