/*
 * Tests the device-detection settings: a USB id pair printed as two four-digit hex fields, serial
 * settings whose defaults clear restores, and a DetectionConfig holding CDC, HID and serial lists.
 * The config prints only its non-empty lists, in fixed order, and assignment replaces every list.
 * The slot test pins the order of their virtual members.
 */
#include "model/detectionconfig.h"

#include <gtest/gtest.h>

#include "model/record_support.h"

using tarvello::DetectionConfig;
using tarvello::DetectionConfigSer;
using tarvello::DetectionConfigUsb;

namespace {

TEST(DetectionConfig, VirtualOperationsInSlotOrder)
{
    expectSlotsFromFour({vtableSlot(&DetectionConfigUsb::operator=), vtableSlot(&DetectionConfigUsb::set),
                         vtableSlot(&DetectionConfigUsb::clear)});
    expectSlotsFromFour({vtableSlot(&DetectionConfigSer::operator=), vtableSlot(&DetectionConfigSer::set),
                         vtableSlot(&DetectionConfigSer::clear)});
    expectSlotsFromFour({vtableSlot(&DetectionConfig::operator=), vtableSlot(&DetectionConfig::clear)});
}

DetectionConfigUsb usb(int vid, int pid)
{
    // Builds the pair through set rather than by writing vid and pid directly.
    DetectionConfigUsb pair;
    pair.set(vid, pid);
    return pair;
}

struct UsbTextCase {
    int vid;
    int pid;
    const char* text;
};

class DetectionUsbText : public testing::TestWithParam<UsbTextCase> {};

TEST_P(DetectionUsbText, PrintsFourUpperCaseHexDigits)
{
    // Digits are upper case and padded to four: 255 prints 00FF, 0x12345 is cut to 1234, and -1
    // shows as FFFF.
    EXPECT_EQ(usb(GetParam().vid, GetParam().pid).toString(), GetParam().text);
}

// Longer hexadecimal forms are cut to their first four digits.
INSTANTIATE_TEST_SUITE_P(Ids, DetectionUsbText,
                         testing::Values(UsbTextCase{0, 0, "VID = 0000,PID = 0000"},
                                         UsbTextCase{1, 255, "VID = 0001,PID = 00FF"},
                                         UsbTextCase{0x0665, 0x5161, "VID = 0665,PID = 5161"},
                                         UsbTextCase{0x12345, 0xABCDEF, "VID = 1234,PID = ABCD"},
                                         UsbTextCase{-1, 0x10000, "VID = FFFF,PID = 1000"}));

TEST(DetectionConfigSer, DefaultsAndText)
{
    DetectionConfigSer setting;
    EXPECT_EQ(setting.toString(), "Baudrate = 2400,Databits = 8,Stopbits = 1,Parity = 0,Timeout = 40");

    // set stores values as given: a negative baud rate and a timeout above the 32-bit signed range
    // print unchanged.
    setting.set(-115200, 7, 2, 1, 3000000000);
    EXPECT_EQ(setting.toString(),
              "Baudrate = -115200,Databits = 7,Stopbits = 2,Parity = 1,Timeout = 3000000000");
    // clear restores the defaults, not zeros.
    setting.clear();
    EXPECT_EQ(setting.baudrate, 2400);
    EXPECT_EQ(setting.timeout, 40);
}

TEST(DetectionConfig, PrintsNonEmptyListsInCdcHidSerialOrder)
{
    DetectionConfig config;
    // With every list empty the text is empty.
    EXPECT_EQ(config.toString(), "");

    config.cdc.push_back(usb(1, 2));
    config.ser.emplace_back();
    // Lists print in CDC, HID, Serial order whatever order they were filled in, one tab-indented
    // line per entry.
    EXPECT_EQ(config.toString(),
              "USB/CDC:\n\tVID = 0001,PID = 0002\n"
              "Serial :\n\tBaudrate = 2400,Databits = 8,Stopbits = 1,Parity = 0,Timeout = 40\n");

    config.hid.push_back(usb(3, 4));
    config.hid.push_back(usb(5, 6));
    EXPECT_EQ(config.toString(),
              "USB/CDC:\n\tVID = 0001,PID = 0002\n"
              "USB/HID:\n\tVID = 0003,PID = 0004\n\tVID = 0005,PID = 0006\n"
              "Serial :\n\tBaudrate = 2400,Databits = 8,Stopbits = 1,Parity = 0,Timeout = 40\n");
}

TEST(DetectionConfig, AssignmentReplacesEveryList)
{
    DetectionConfig source;
    source.hid = {usb(1, 1), usb(2, 2)};

    DetectionConfig target;
    target.hid = {usb(9, 9)};
    target.cdc = {usb(8, 8)};
    target.ser.emplace_back();
    // Assignment replaces each list, emptying those the source has empty.
    target = source;
    EXPECT_EQ(target.toString(), source.toString());
    ASSERT_EQ(target.hid.size(), 2u);
    EXPECT_EQ(target.hid[0].vid, 1);
    EXPECT_EQ(target.hid[1].vid, 2);
    EXPECT_TRUE(target.cdc.empty());
    EXPECT_TRUE(target.ser.empty());

    const DetectionConfig& same = target;
    // Assigning a config to itself keeps its lists.
    target = same;
    EXPECT_EQ(target.hid.size(), 2u);

    // Clearing the target leaves the source's lists, so the two share nothing.
    target.clear();
    EXPECT_TRUE(target.hid.empty());
    EXPECT_EQ(source.hid.size(), 2u);
}

}  // namespace
