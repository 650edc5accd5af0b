#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qel/port.h"

namespace qel {

// What serial-port discovery reads from the system: the file tree ("/dev",
// "/sys/class/tty") below `root`, the standard output of a command run from an
// argument vector, and whether a device answers. Programs use system(); tests
// build one over fixture folders.
struct SerialDeviceSource {
    using CommandReader = std::function<std::string(const std::vector<std::string>& argv)>;
    using PresenceTest = std::function<bool(const std::string& path)>;

    std::string root;
    CommandReader readCommand;
    PresenceTest isPresent;

    // The running system: root "", commands run by runProcess (from the
    // system folders, without a shell, bounded), presence by
    // SerialPort::testPort.
    static SerialDeviceSource system();
};

// A serial device (RS-232, USB serial adapters) in raw mode at any integer
// baud rate, opened non-blocking.
class SerialPort : public Port {
public:
    // Line settings; out-of-range values are applied as the nearest sensible
    // setting (8 data bits, 1 stop bit, no parity).
    class SerialConfig : public Object {
    public:
        SerialConfig();
        SerialConfig(const SerialConfig& other);
        ~SerialConfig() override;

        // "baudrate(bps)=2400, databits=8, stopbits=1, parity=0, timeout(ms)=40".
        std::string toString() const override;

        virtual SerialConfig& operator=(const SerialConfig& other);
        // Takes the baud rate always, the others unless they are -1.
        virtual void set(long baudrate, int databits, int stopbits, int parity, long timeout);
        virtual void clear();

        virtual long baudrate() const;
        virtual int databits() const;
        virtual int stopbits() const;
        virtual int parity() const;
        virtual long timeout() const;

        virtual void baudrate(const long& value);
        virtual void databits(const int& value);
        virtual void stopbits(const int& value);
        virtual void parity(const int& value);
        virtual void timeout(const long& value);

    private:
        long fBaudrate;
        int fDatabits;
        int fStopbits;
        int fParity;
        long fTimeout;  // read idle time-out in ms
    };

    enum SerialPin : std::int32_t {
        TxD = 0,  // break condition; output
        SR = 1,   // secondary receive; input
        CTS = 2,  // input
        DSR = 3,  // input
        RI = 4,   // input
        DCD = 5,  // input
        DTR = 6,  // output
        RTS = 7,  // output
    };

    // The kernel's termios2 record, mirrored here because the kernel's
    // terminal headers clash with <termios.h> in units that include this one.
    struct Termios2 {
        std::uint32_t c_iflag;
        std::uint32_t c_oflag;
        std::uint32_t c_cflag;
        std::uint32_t c_lflag;
        std::uint8_t c_line;
        std::uint8_t c_cc[19];
        std::uint32_t c_ispeed;
        std::uint32_t c_ospeed;
    };

    SerialPort();
    // A copy takes the settings only; it is closed.
    SerialPort(const SerialPort& other);
    ~SerialPort() override;

    // The port's open state and path, then the held settings.
    std::string toString() const override;

    using Port::open;
    void open(const char* path) override;
    void close() override;
    bool isOpen() const override;
    // Reads until `size` bytes arrived or the line stayed idle for the
    // settings' time-out, counted from the last byte; 0 when nothing came.
    long read(void* buf, long size) override;
    // One non-blocking write; returns what the device accepted.
    long write(const void* buf, long size) override;
    void flush() override;
    void purge() override;

    // Closes the port, then copies the settings.
    virtual SerialPort& operator=(const SerialPort& other);
    virtual void open(const char* path, const SerialConfig& cfg);
    virtual void open(const std::string& path, const SerialConfig& cfg);
    virtual void configure(const SerialConfig& cfg);
    virtual SerialConfig config() const;
    virtual void setPin(SerialPin pin, bool on);
    virtual void resetPin(SerialPin pin);
    virtual bool getPin(SerialPin pin);

    // Sorted paths of the devices that answer: "ttyS" ports, or with both ids
    // given the USB adapters ("ttyACM", "ttyUSB") with those ids. A vid below
    // 1 matches any device; a pid below 1 any product of the vendor.
    static std::vector<std::string> enumerate();
    static std::vector<std::string> enumerate(int vid, int pid);
    static std::vector<std::string> enumerate(int vid, int pid, const SerialDeviceSource& source);
    // True when a device answers at `path`; a device in use counts.
    static bool testPort(const char* path);
    // USB vendor and product ids of a device, 0 when unknown.
    static void getVidPidByPath(const char* path, int& vid, int& pid);
    static void getVidPidByPath(const char* path, int& vid, int& pid, const SerialDeviceSource& source);

private:
    SerialConfig fConfig;
    int fHandle;
    Termios2 fAttributes;
};

}  // namespace qel
