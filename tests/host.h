// The built shared objects as a host loads them, with their ports in a /dev of the test's own.
// COM N is /dev/ttyS(N-1): inside a private mount namespace a test binds a pseudo-terminal over
// each port it uses and checks that the bind took before it loads a library, so the machine's
// real serial devices are never opened.
#pragma once
#include <stdint.h>
#include <string>

#include "tools/probe/loaded_driver.h"

// COM1 to COM16: /dev/ttyS0 to /dev/ttyS15. Each is an empty file in the private /dev until a
// test binds a pseudo-terminal over it.
constexpr int SerialPortCount = 16;
extern const char* const SerialDevices[SerialPortCount];

// Gives this process a /dev of its own: a private mount namespace with a tmpfs over /dev that
// holds only what the tests need, and empty files where the serial devices go. Stops at the
// first step that fails, with the reason in `why`. Done once per process; later calls give the
// first call's result.
bool MakePrivateDev(std::string* why);

// Binds `source` over the device of port n (0 for COM1). False, and nothing done, unless /dev is
// the private one.
bool BindPort(int n, const char* source);

// Whether both paths are the same character device.
bool SameDevice(const char* a, const char* b);

struct Pty;
// Makes port n ready for a test: opens a new pseudo-terminal for it if it has none (after a
// hang-up), puts the device file back if a test removed it, binds the pseudo-terminal over the
// device and checks the bind, and empties both directions. False when /dev is not the private
// one or any step fails, with the reason in `why`: then no library may be loaded.
bool ReadyPort(int n, Pty* meter, std::string* why = nullptr);

// Exports resolved from one loaded library: a host's four calls from ead, nea, titre and
// detail (plain C functions on Linux), and the other forms the tests call.
struct Driver : LoadedDriver {
    int32_t (*ea)(int32_t);
    const char* (*nead)(int32_t);
    double* (*pead)(int32_t);
    int32_t (*stdea)(int32_t);
    float (*stdeas)(int32_t);
    double (*eadouble)(double);
};

// Loads with RTLD_LOCAL, as most hosts do, or with RTLD_GLOBAL, which puts the library's
// exports in the process's global scope.
bool LoadDriver(const char* path, Driver* d, bool global = false);
void Unload(Driver* d);

// The picture of "no line since the load", through every resolved form: no value (-777) on
// both channels, the labels xxxxxxxx and xxxxxxx. Checked with GoogleTest expectations.
void ExpectNoValue(const Driver& d);

// The bytes sent to a port reach the library's input queue shortly after: polls ead(0) for the
// expected value with a generous bound, and returns the last value read.
double ReadUntil(const Driver& d, double expected);
