// The platform seam of tivprobe: loading a library, sleeping, files, the clock, the console and
// serial ports. platform_win32.cpp and platform_posix.cpp implement it; this header is the only
// place that tells the two apart.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#if defined(_WIN32)
#define TIV_STDCALL __stdcall
const bool Windows = true;
#else
#define TIV_STDCALL
const bool Windows = false;
#endif

// The verdict on a port, also the exit status of --check and --scan.
enum Verdict {
    Found = 0, Absent = 5, Busy = 6, Silent = 7, Garbled = 8, OtherLayout = 9, UnreadableValue = 10
};

// ---- libraries, sleeping, files, clock, console ----

extern const char LibrarySuffix[]; // ".dll" or ".so"

// A bare name found in the current folder names the file there.
std::string LibraryPath(const std::string& name);
void* Load(const std::string& path, std::string* error); // nullptr and `error` on failure
// The port that a library's version resource names ("Com4:", its value PortName); false where
// there is none, as for every Linux library.
bool LibraryPortName(const std::string& path, std::string* portName);
void* Symbol(void* library, const char* name);
void Unload(void* library);
void SleepMs(unsigned ms);
bool RenameOver(const std::string& from, const std::string& to);
void LocalClock(time_t t, struct tm* out);
void SetUpConsole(); // UTF-8 output
// Started by a double click: the console window is this program's alone, and both input and
// output are that window. Always false on Linux.
bool OwnConsole();

// ---- serial ports, opened for the check ----

struct Settings {
    unsigned baud;
    int data;
    char parity; // 'n', 'e', 'o'
};

// The settings of the builds' mode string, BUILD_PORT_MODE (driver/build.h).
extern const Settings DriverSettings;

// What stops a port from opening, in a user's words and with what to do.
struct OpenError {
    int verdict = 0;
    std::string what;
    std::string todo;
};

struct PortInfo {
    std::string name;    // COM4, or a device path
    std::string device;  // what the system calls the device, when it says
    int number = 0;      // the COM number, 0 for a device path
};

struct Port; // an open port

std::vector<PortInfo> ListPorts();
// Opens the port exclusively with the driver's settings.
bool Open(const PortInfo& port, Port** p, OpenError* e);
bool Configure(Port* p, Settings s);
// Reads what has arrived; counts the line errors the port reports.
void Take(Port* p, std::string* bytes, unsigned* lineErrors, bool* hungUp);
void Close(Port* p);

// ---- one platform only (the other one has a stub that is never called) ----

// Windows: the tivrel libraries beside this program, and the program's folder.
std::vector<std::string> LibrariesBeside(std::string* folder);
// Linux: puts `device` in place of /dev/ttyS0 and /dev/ttyS1 in a private mount namespace.
bool PutDeviceInPlace(const char* device, std::string* error);
