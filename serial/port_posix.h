// The POSIX serial settings, in one place for the library and the tools that set up a tty
// themselves (tivprobe, metersim), and the details of the serial seam that tests check on
// their own.
#pragma once
#include <stddef.h>
#include <termios.h>

namespace tivrel {

// Sets both speeds of a termios record to `baud`; false, leaving it unchanged, for a speed
// that has no termios code here.
bool SetSpeed(termios* t, unsigned long baud);

// The speed in baud of a termios speed code; 0 for B0 and for codes not known here.
unsigned long SpeedBaud(speed_t code);

// Raw bytes in, nothing transformed, nothing ever echoed or sent (no ECHO, no XOFF): 8 data
// bits, no parity, 1 stop bit, no flow control, the receiver on. Speeds and VMIN/VTIME are
// left to the caller.
void SetRaw(termios* t);

// Applies what a mode string says (ParseMode, serial/mode.h) to a termios record. With parity,
// INPCK checks it; with fewer than 8 data bits, ISTRIP clears the 8th. Keys and values that
// are not understood, and a speed without a termios code, leave it unchanged and make the
// result false.
bool ApplyMode(termios* t, const char* mode);

// The device path for a port name: "ComN:" (any case, colon optional) and Windows' device
// name for it, "\\.\COMN", are /dev/ttyS(N-1), as Linux numbers the serial ports; any other
// name is a device path already.
void DevicePath(const char* name, char* path, size_t capacity);

} // namespace tivrel
