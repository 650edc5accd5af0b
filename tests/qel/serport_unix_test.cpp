/*
 * Checks the pure helpers in qel::serial that turn a SerialConfig into Linux termios2 line
 * settings, and that read or change one modem-control bit, without opening any device. Each
 * line-settings test starts from cookedLine, a structure with every flag bit set, so any bit still
 * set afterwards was left alone by applyLineSettings. The helper applied builds a config, applies
 * it to that structure and returns the result. Expected failures go through expectInvalidArgument,
 * which requires a qel::Exception with code -202 and an exact message.
 */
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <functional>

#include "qel/exception.h"
#include "qel/serport_unix.h"

namespace {

using qel::SerialPort;
using Config = qel::SerialPort::SerialConfig;

// A terminal as a cooked line leaves it: every flag on, a blocking read.
SerialPort::Termios2 cookedLine()
{
    SerialPort::Termios2 attr{};
    attr.c_iflag = ~0u;
    attr.c_oflag = ~0u;
    attr.c_cflag = ~0u;
    attr.c_lflag = ~0u;
    // c_line and VINTR get distinct nonzero values so the raw-mode test can show they come through
    // unchanged.
    attr.c_line = 3;
    attr.c_cc[VMIN] = 1;
    attr.c_cc[VTIME] = 5;
    attr.c_cc[VINTR] = 3;
    return attr;
}

SerialPort::Termios2 applied(long baudrate, int databits, int stopbits, int parity)
{
    Config cfg;
    cfg.set(baudrate, databits, stopbits, parity, 40);
    SerialPort::Termios2 attr = cookedLine();
    qel::serial::applyLineSettings(attr, cfg);
    return attr;
}

void expectInvalidArgument(const std::function<void()>& action, const std::string& message)
{
    try {
        action();
        // Reached only when the action returns normally; an exception of a type other than
        // qel::Exception leaves this helper and gtest reports it as an error.
        ADD_FAILURE() << "no exception";
    } catch (const qel::Exception& e) {
        EXPECT_EQ(e.getCode(), -202);
        EXPECT_EQ(e.getMessage(), message);
    }
}

TEST(SerialLineSettingsTest, AnyIntegerRateGoesToTheSpeedFields)
{
    // 250000 and 1 have no standard Bxxx constant, so expecting BOTHER in CBAUD shows that every
    // rate is sent as a number in the speed fields.
    for (long rate : {115200L, 250000L, 2400L, 1L}) {
        const SerialPort::Termios2 attr = applied(rate, 7, 2, 2);
        EXPECT_EQ(attr.c_ispeed, static_cast<unsigned>(rate));
        EXPECT_EQ(attr.c_ospeed, static_cast<unsigned>(rate));
        EXPECT_EQ(attr.c_cflag & CBAUD, static_cast<unsigned>(BOTHER));
        // The input speed follows the output speed.
        EXPECT_EQ(attr.c_cflag & CIBAUD, 0u);
        // With 7 data bits, 2 stop bits and parity 2 the expected format is CS7, CSTOPB, and
        // PARENB with PARODD, as in the table of the next test.
        const unsigned wanted = CS7 | CSTOPB | PARENB | PARODD | CLOCAL | CREAD;
        EXPECT_EQ(attr.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CLOCAL | CREAD), wanted);
        EXPECT_EQ(attr.c_cflag & CRTSCTS, 0u);
    }
}

TEST(SerialLineSettingsTest, CharacterFormatWithOutOfRangeValuesFallingBack)
{
    struct Case {
        int databits;
        int stopbits;
        int parity;
        unsigned format;  // CSIZE | CSTOPB | PARENB | PARODD
    };
    // Out-of-range values fall back: data bits outside 5 to 8 give CS8, stop bits other than 2
    // give one stop bit, and parity other than 1 or 2 gives none. For example, {9, 1, 3} yields
    // only CS8.
    const Case cases[] = {
        {5, 1, 0, CS5},
        {6, 1, 0, CS6},
        {7, 1, 1, CS7 | PARENB},
        {8, 2, 2, CS8 | CSTOPB | PARENB | PARODD},
        {9, 1, 3, CS8},
        {4, 3, -1, CS8},
        {0, 0, 7, CS8},
    };
    for (const Case& c : cases) {
        const SerialPort::Termios2 attr = applied(9600, c.databits, c.stopbits, c.parity);
        EXPECT_EQ(attr.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD), c.format)
            << c.databits << " data, " << c.stopbits << " stop, parity " << c.parity;
    }
}

TEST(SerialLineSettingsTest, RawModeWithoutFlowControlOrTranslation)
{
    const SerialPort::Termios2 attr = applied(9600, 8, 1, 0);
    EXPECT_EQ(attr.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF), 0u);
    EXPECT_EQ(attr.c_oflag & OPOST, 0u);
    EXPECT_EQ(attr.c_lflag & (ISIG | ICANON | ECHO | ECHOE | ECHONL | IEXTEN), 0u);
    // VMIN and VTIME both zero make a read return at once with whatever bytes are waiting.
    EXPECT_EQ(attr.c_cc[VMIN], 0);
    EXPECT_EQ(attr.c_cc[VTIME], 0);
    // What raw mode does not name is left as the device had it.
    EXPECT_EQ(attr.c_cflag & HUPCL, static_cast<unsigned>(HUPCL));
    EXPECT_EQ(attr.c_line, 3);
    EXPECT_EQ(attr.c_cc[VINTR], 3);
}

TEST(SerialLineSettingsTest, RatesTheLineCannotCarryAreRefused)
{
    // Zero and negative rates are refused, and so is 1 << 33, which does not fit the unsigned
    // speed fields. The message carries the rate, e.g. "Invalid baud rate -1".
    for (long rate : {0L, -1L, 1L << 33}) {
        Config cfg;
        cfg.baudrate(rate);
        SerialPort::Termios2 attr = cookedLine();
        expectInvalidArgument([&] { qel::serial::applyLineSettings(attr, cfg); },
                              "Invalid baud rate " + std::to_string(rate));
    }
}

TEST(SerialPinTest, InputLinesDecodeFromTheModemBits)
{
    const std::pair<SerialPort::SerialPin, int> lines[] = {
        {SerialPort::SR, TIOCM_SR},   {SerialPort::CTS, TIOCM_CTS}, {SerialPort::DSR, TIOCM_DSR},
        {SerialPort::RI, TIOCM_RI},   {SerialPort::DCD, TIOCM_CAR},
    };
    // The bit alone must read as true and every other bit set must read as false, so each pin
    // looks only at its own bit.
    for (const auto& [pin, bit] : lines) {
        EXPECT_TRUE(qel::serial::inputPinState(bit, pin)) << pin;
        EXPECT_FALSE(qel::serial::inputPinState(~bit, pin)) << pin;
    }
    // Output pins and values outside the enum cannot be read.
    for (SerialPort::SerialPin pin : {SerialPort::TxD, SerialPort::DTR, SerialPort::RTS, SerialPort::SerialPin(8),
                                      SerialPort::SerialPin(-1)})
        expectInvalidArgument([&] { qel::serial::inputPinState(~0, pin); }, "Invalid serial port pin");
}

TEST(SerialPinTest, OutputLinesChangeOnlyTheirOwnBit)
{
    const int others = TIOCM_CTS | TIOCM_CAR | TIOCM_RTS;
    // Setting or clearing DTR or RTS must keep CTS, CAR and the other output bit exactly as given.
    EXPECT_EQ(qel::serial::withOutputPin(others, SerialPort::DTR, true), others | TIOCM_DTR);
    EXPECT_EQ(qel::serial::withOutputPin(others | TIOCM_DTR, SerialPort::DTR, false), others);
    EXPECT_EQ(qel::serial::withOutputPin(TIOCM_DTR, SerialPort::RTS, true), TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(qel::serial::withOutputPin(others, SerialPort::RTS, false), TIOCM_CTS | TIOCM_CAR);
    // Input pins and out-of-range values cannot be written.
    for (SerialPort::SerialPin pin : {SerialPort::TxD, SerialPort::SR, SerialPort::CTS, SerialPort::DSR,
                                      SerialPort::RI, SerialPort::DCD, SerialPort::SerialPin(9)})
        expectInvalidArgument([&] { qel::serial::withOutputPin(0, pin, true); }, "Invalid serial port pin");
}

}  // namespace
