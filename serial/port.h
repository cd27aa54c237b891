// The platform seam of the serial link: the only place where the operating system's serial
// calls are made. One implementation per platform (Win32, POSIX); tests may link their own.
#pragma once
#include <stdint.h>

namespace tivrel {

using PortHandle = intptr_t;
constexpr PortHandle NoPort = -1;

// Opens the named device for reading and writing, exclusively, and applies the mode string
// ("baud=4800 parity=n data=8 stop=1") and a total read time-out of timeoutMs.
// Returns NoPort when the device cannot be opened; set-up failures after the open are ignored.
PortHandle PlatformOpen(const char* name, const char* mode, uint16_t timeoutMs);

// Why an open failed, sorted from what the system said.
enum class OpenFailure : uint8_t {
    None,            // the port is open
    Absent,          // no device by that name
    Busy,            // another program has it
    Denied,          // this user may not open it
    NotSerial,       // something is there, but it cannot be used as a serial device
    SettingsRefused, // it opened, but refused the mode string
};
struct OpenResult {
    OpenFailure failure;
    uint32_t code; // the system's error code (errno, GetLastError), 0 with None
};

// The open of PlatformOpen, with the same calls in the same order, that also says why it
// failed. The driver ignores the reason and keeps a port that refused its settings; here such a
// port is closed again and the open counts as failed. For the tools that judge a port.
PortHandle PlatformOpenSaying(const char* name, const char* mode, uint16_t timeoutMs,
                              OpenResult* result);

// Applies another mode string to an open port, with the calls the open applies its own with.
// False when the port refuses it.
bool PlatformSetMode(PortHandle port, const char* mode);

// Stores the number of received bytes in the input queue; false when the query fails.
bool PlatformQueued(PortHandle port, uint32_t* count);

// Reads up to n bytes; returns the number read (0 on failure or time-out).
unsigned PlatformRead(PortHandle port, unsigned char* buffer, unsigned n);

void PlatformClose(PortHandle port);

// The system's code for why the last call failed (GetLastError, errno), asked right after it.
uint32_t PlatformError();
// The same for the last PlatformOpen that failed, whatever came after it.
uint32_t PlatformOpenError();

// A few words on a code of PlatformError for an open that failed ("access denied: another
// program uses it"); null for a code that has none here.
const char* PlatformErrorText(uint32_t code);

// Hands one line of debug output to where the system's tools look for it: the debugger's
// output on Windows (OutputDebugStringA); standard error on POSIX, and only when the
// environment variable TIVREL_DEBUG is set.
void PlatformSay(const char* line);

// A millisecond count that goes up steadily and wraps round at 2^32 (GetTickCount on Windows,
// CLOCK_MONOTONIC on POSIX): only the difference of two readings means anything.
uint32_t PlatformMilliseconds();

} // namespace tivrel
