// Linux side of SerialPort. Only the kernel's terminal headers are used here:
// termios2 and BOTHER (any integer baud rate) live in <asm/termbits.h>, which
// clashes with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <thread>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/process_unix.h"
#include "qel/serport_unix.h"
#include "qel/system.h"

namespace qel {

namespace {

static_assert(sizeof(SerialPort::Termios2) == sizeof(termios2), "termios2 mirror out of step with the kernel");
static_assert(offsetof(SerialPort::Termios2, c_line) == offsetof(termios2, c_line), "termios2 mirror layout");
static_assert(offsetof(SerialPort::Termios2, c_ispeed) == offsetof(termios2, c_ispeed), "termios2 mirror layout");
static_assert(sizeof(SerialPort::Termios2::c_cc) == NCCS, "termios2 mirror layout");

template <class E>
[[noreturn]] void throwDeviceError(const char* what, const std::string& path)
{
    const std::string reason = System::getOSErrorMessage();
    throw E(what + ("\"" + path + "\": ") + reason);
}

// The longest idle time a read waits: far beyond any device, and short enough
// that adding it to the monotonic clock in nanoseconds cannot overflow.
constexpr std::chrono::milliseconds MAX_IDLE_LIMIT =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::duration::max() / 4);

// A negative time-out waits no more than 0 does.
std::chrono::milliseconds idleLimitOf(long timeoutMs)
{
    return std::chrono::milliseconds(std::clamp<long>(timeoutMs, 0, MAX_IDLE_LIMIT.count()));
}

// Unread input and a full output queue are normal on a non-blocking device.
bool isTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

struct PinLine {
    SerialPort::SerialPin pin;
    int modemBit;
    bool output;
};

constexpr PinLine PIN_LINES[] = {
    {SerialPort::SR, TIOCM_SR, false},   {SerialPort::CTS, TIOCM_CTS, false}, {SerialPort::DSR, TIOCM_DSR, false},
    {SerialPort::RI, TIOCM_RI, false},   {SerialPort::DCD, TIOCM_CAR, false}, {SerialPort::DTR, TIOCM_DTR, true},
    {SerialPort::RTS, TIOCM_RTS, true},
};

int modemBitOf(SerialPort::SerialPin pin, bool output)
{
    for (const PinLine& line : PIN_LINES)
        if (line.pin == pin && line.output == output)
            return line.modemBit;
    throw InvalidArgumentException("Invalid serial port pin");
}

tcflag_t characterSize(int databits)
{
    switch (databits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

}  // namespace

// ---- Pure line rules ----

namespace serial {

void applyLineSettings(SerialPort::Termios2& attr, const SerialPort::SerialConfig& cfg)
{
    if (cfg.baudrate() <= 0 || cfg.baudrate() > std::numeric_limits<speed_t>::max())
        throw InvalidArgumentException("Invalid baud rate " + std::to_string(cfg.baudrate()));

    // Raw mode, as cfmakeraw, with reads returning at once with what is there.
    attr.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF);
    attr.c_oflag &= ~OPOST;
    attr.c_lflag &= ~(ECHO | ECHOE | ECHONL | ICANON | ISIG | IEXTEN);
    attr.c_cc[VTIME] = 0;
    attr.c_cc[VMIN] = 0;

    // Both speeds from the speed fields; the input-speed bits are cleared so
    // the input follows the output speed.
    attr.c_ispeed = static_cast<speed_t>(cfg.baudrate());
    attr.c_ospeed = static_cast<speed_t>(cfg.baudrate());
    attr.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    attr.c_cflag |= BOTHER | CLOCAL | CREAD | characterSize(cfg.databits());
    if (cfg.stopbits() == 2)
        attr.c_cflag |= CSTOPB;
    if (cfg.parity() == 1)
        attr.c_cflag |= PARENB;
    else if (cfg.parity() == 2)
        attr.c_cflag |= PARENB | PARODD;
}

bool inputPinState(int modemBits, SerialPort::SerialPin pin)
{
    return (modemBits & modemBitOf(pin, false)) != 0;
}

int withOutputPin(int modemBits, SerialPort::SerialPin pin, bool on)
{
    const int bit = modemBitOf(pin, true);
    return on ? (modemBits | bit) : (modemBits & ~bit);
}

}  // namespace serial

// ---- Device operations ----

namespace {

void requireOpen(const SerialPort& port)
{
    if (!port.isOpen())
        throw FileNotOpenException("Serial port closed");
}

}  // namespace

void SerialPort::open(const char* path)
{
    close();
    if (!path || !*path)
        throw InvalidArgumentException("Null or empty argument 'path'");
    const int handle = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        throwDeviceError<OpenFileException>("Error opening ", path);
    fHandle = handle;
    setPath(path);
    configure(fConfig);
}

void SerialPort::close()
{
    if (!isOpen())
        return;
    ::close(fHandle);
    fHandle = -1;
    fConfig.clear();
    setPath("");
}

void SerialPort::configure(const SerialConfig& cfg)
{
    requireOpen(*this);
    termios2 kernel{};
    if (::ioctl(fHandle, TCGETS2, &kernel) != 0)
        throwDeviceError<IOException>("Error getting config of ", path());
    Termios2 attr;
    std::memcpy(&attr, &kernel, sizeof attr);
    serial::applyLineSettings(attr, cfg);
    std::memcpy(&kernel, &attr, sizeof kernel);
    if (::ioctl(fHandle, TCSETS2, &kernel) != 0)
        throwDeviceError<IOException>("Error setting config of ", path());
    fAttributes = attr;
    fConfig = cfg;
}

long SerialPort::read(void* buf, long size)
{
    requireOpen(*this);
    if (!buf || size < 0)
        throw InvalidArgumentException("Null 'buf' argument or 'size' < 0");
    if (size == 0)
        return 0;

    // The time-out is an idle time, measured on the monotonic clock so that a
    // change of the wall clock neither cuts a read short nor stalls it.
    auto* bytes = static_cast<char*>(buf);
    const std::chrono::milliseconds idleLimit = idleLimitOf(fConfig.timeout());
    auto lastActivity = std::chrono::steady_clock::now();
    long count = 0;
    for (;;) {
        const ssize_t got = ::read(fHandle, bytes + count, static_cast<size_t>(size - count));
        if (got < 0 && !isTransient(errno))
            throwDeviceError<IOException>("Error reading serial port ", path());
        if (got > 0) {
            count += got;
            lastActivity = std::chrono::steady_clock::now();
        } else if (lastActivity + idleLimit <= std::chrono::steady_clock::now()) {
            return count;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (count == size)
            return count;
    }
}

long SerialPort::write(const void* buf, long size)
{
    requireOpen(*this);
    if (!buf || size < 0)
        throw InvalidArgumentException("Null 'buf' argument or 'size' < 0");
    if (size == 0)
        return 0;
    const ssize_t written = ::write(fHandle, buf, static_cast<size_t>(size));
    if (written >= 0)
        return written;
    if (isTransient(errno))
        return 0;
    throwDeviceError<IOException>("Error writing serial port ", path());
}

void SerialPort::flush()
{
    requireOpen(*this);
    // TCSBRK with a non-zero argument is tcdrain: wait for the output to go.
    if (::ioctl(fHandle, TCSBRK, 1) != 0)
        throwDeviceError<IOException>("Error flushing serial port ", path());
}

void SerialPort::purge()
{
    requireOpen(*this);
    if (::ioctl(fHandle, TCFLSH, TCIOFLUSH) != 0)
        throwDeviceError<IOException>("Error purging serial port ", path());
}

namespace {

int readModemBits(int handle, const std::string& path)
{
    int bits = 0;
    if (::ioctl(handle, TIOCMGET, &bits) != 0)
        throwDeviceError<IOException>("Error getting serial port status ", path);
    return bits;
}

}  // namespace

void SerialPort::setPin(SerialPin pin, bool on)
{
    requireOpen(*this);
    const int bits = readModemBits(fHandle, path());
    if (pin == TxD) {
        if (::ioctl(fHandle, on ? TIOCSBRK : TIOCCBRK) != 0)
            throwDeviceError<IOException>(on ? "Error setting serial port TxD pin " : "Error clearing serial port TxD pin ",
                                          path());
        return;
    }
    const int updated = serial::withOutputPin(bits, pin, on);
    if (::ioctl(fHandle, TIOCMSET, &updated) != 0)
        throwDeviceError<IOException>("Error setting serial port status ", path());
}

bool SerialPort::getPin(SerialPin pin)
{
    requireOpen(*this);
    return serial::inputPinState(readModemBits(fHandle, path()), pin);
}

bool SerialPort::testPort(const char* path)
{
    if (!path || !*path)
        return false;
    const int handle = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return errno == EBUSY;
    int bits = 0;
    const bool answers = ::ioctl(handle, TIOCMGET, &bits) == 0 || errno == EBUSY;
    ::close(handle);
    return answers;
}

SerialDeviceSource SerialDeviceSource::system()
{
    // A missing, silent or overrunning program yields what it wrote.
    return {"", [](const std::vector<std::string>& argv) { return runProcess(argv).output; },
            [](const std::string& path) { return SerialPort::testPort(path.c_str()); }};
}

}  // namespace qel
