#pragma once

#include "qel/serport.h"

// The Linux line-setting and modem-line rules of SerialPort as pure functions,
// so that what a pseudo-terminal cannot hold (parity, modem lines) is testable.
namespace qel::serial {

// Raw mode with a zero read wait, the speed from the speed fields (BOTHER) and
// the character format of `cfg`, no flow control and no translation.
void applyLineSettings(SerialPort::Termios2& attr, const SerialPort::SerialConfig& cfg);

// The state of an input line within the modem bits; throws
// InvalidArgumentException for output lines.
bool inputPinState(int modemBits, SerialPort::SerialPin pin);

// The modem bits with DTR or RTS raised or dropped; throws
// InvalidArgumentException for every other line (TxD is a break, not a bit).
int withOutputPin(int modemBits, SerialPort::SerialPin pin, bool on);

}  // namespace qel::serial
