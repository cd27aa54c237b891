// The platform seam of tivprobe: the command line and the console, the user's language,
// files, loading a library, sleeping and Ctrl-C, the clock, serial ports, and the few ways in
// which the probe's advice differs. platform_win32.cpp and platform_posix.cpp implement it;
// this header is the only place that tells the two apart.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "driver/port_name.h"
#include "messages.h"
#include "serial/port.h"
#include "status.h"

// The library's serial seam and file name rule, by their own names.
using tivrel::LibraryExtension;
using tivrel::LibraryStem;
using tivrel::NoPort;
using tivrel::OpenFailure;
using tivrel::OpenResult;
using tivrel::PortHandle;
using tivrel::PortOfFileName;
using tivrel::TextsOfPort;

// ---- the command line, the console, the language ----

// The arguments in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);
// Writes UTF-8 text to `stream`: to a console as the console's own characters, elsewhere as
// UTF-8 bytes. False when it could not be written.
bool Put(FILE* stream, const std::string& text);
Lang UserLanguage();
// Started by a double click: the console window is this program's alone, and both input and
// output are that window. Always false on Linux.
bool OwnConsole();
// From now on, the libraries that the system loads for this program by name come from the
// system's own folder only, never from the program's folder or the current one (Windows;
// nothing to do on Linux). Called first thing.
void LimitLibrarySearch();

// ---- files (names in UTF-8) ----

extern const char PathSeparator[]; // "\" or "/"
// Why `path` cannot be one of the probe's files, in the user's words: it names a device
// (CON, NUL, COM1 ... on Windows, with any extension), or it is there and is not a regular
// file (a folder, a pipe, a device). Empty when it is a regular file or is not there. Nothing
// is opened.
std::string NotAFile(const std::string& path);
// What is at `path` when it is not a folder, in the user's words ("a regular file"); empty for
// a folder, and for nothing at all, which `missing` then says. Nothing is opened.
std::string NotAFolder(const std::string& path, bool* missing);
// Opens an existing regular file without ever waiting on it: "rb" to read it, "ab" to append
// to it. A pipe, a folder or a device in its place is refused. nullptr on failure, with the
// reason in `why`.
FILE* OpenRegular(const std::string& path, const char* mode, std::string* why);
// The name of the file at `path`, and its folder ("." for a bare name).
inline std::string FileName(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
inline std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "."
           : slash == 0               ? path.substr(0, 1)
                                      : path.substr(0, slash);
}
extern const char FolderSeparator; // '\\' or '/'
// `path` with its folder made absolute.
std::string FullPath(const std::string& path);
// The absolute path of the file `name` in `folder`; on Windows a bare drive ("C:") is that
// drive's current folder, as Windows reads "C:name", not its root.
std::string PathIn(const std::string& folder, const std::string& name);
// This program's own file.
std::string ProgramFile();
// A folder of the user's own: Documents (Windows), the home folder (Linux).
std::string OwnFolder();

// Creates the file, and fails when anything of that name exists (a link to a file included).
FILE* CreateNew(const std::string& path, bool* existed);
// A path to the file at `path` that leads into its folder of now, whatever is mounted over
// that folder later (on Linux the folder is held open and reached through /proc/self/fd; on
// Windows the path itself): for a file rewritten after the private /dev is in place.
std::string HeldPath(const std::string& path);
// Whether two paths name the same file (neither needs to exist).
bool SamePath(const std::string& a, const std::string& b);
bool RenameOver(const std::string& from, const std::string& to);
void Remove(const std::string& path);
// The reason the last file operation failed, in the user's words.
std::string FileError();

// ---- libraries, sleeping, the clock ----

// The file name of the library for COM port `number`: tivrel4.dll (tivrel4.so on Linux).
inline std::string LibraryFor(int number)
{
    return LibraryStem + std::to_string(number) + LibraryExtension;
}
// A library this program cannot load for what it is, told by the machine field of its PE
// header (0 for a file that is not a PE image): a Windows one on Linux; on Windows one of the
// other bitness, or for another processor. False for a library of this program's kind.
bool ForeignLibrary(unsigned peMachine, Msg* why);

// `name` as an absolute path, from the current folder when it is relative (as every path the
// user gives: never the program's folder, nor a search along the system's library path).
// False with the reason.
bool AbsolutePath(const std::string& name, std::string* full, std::string* why);
// Loads the library at `full`, an absolute path from LibraryFile (files.h), from that file
// alone.
void* LoadDriver(const std::string& full, std::string* error); // nullptr and `error` on failure
// The port that a library's version resource names ("Com4:", its value PortName); false where
// there is none, as for every Linux library, or where the resource does not hold together.
bool LibraryPortName(const std::string& full, std::string* portName);
void* Symbol(void* library, const char* name);
void Unload(void* library);
// Ctrl-C (and on Linux a termination signal) from now on ends the polls instead of the
// program; Interrupted() tells when it came, and SleepMs returns early then.
void CatchInterrupt();
bool Interrupted();
void SleepMs(unsigned ms);
void LocalClock(time_t t, struct tm* out);

// ---- serial ports, opened for the check through the library's serial seam ----

struct Settings {
    unsigned baud;
    int data;
    char parity; // 'n', 'e', 'o'
};

// The settings of the builds' mode string, BUILD_PORT_MODE (driver/build.h).
extern const Settings DriverSettings;

// What stops a port from opening, in a user's words and with what to do; each text ends its
// lines.
struct OpenError {
    int verdict = 0;
    std::string what;
    std::string todo;
};

struct PortInfo {
    std::string name;   // COM4, or a device path
    std::string device; // what the system calls the device, when it says
    int number = 0;     // the COM number, 0 for a device path
};

// The name of COM port `number`: COM12.
inline std::string ComName(int number) { return "COM" + std::to_string(number); }
// The number of a COM port's name, in any case ("COM12", "com4"); 0 for any other name.
inline int ComNumber(const std::string& name)
{
    if (name.size() < 4 || name.size() > 12 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' ||
        (name[2] | 0x20) != 'm' || name[3] == '0')
        return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// A port open for the check (verdict.cpp opens, reads and closes it through serial/port.h).
struct CheckedPort {
    PortHandle handle = NoPort;
    unsigned long lineErrors = 0; // Linux: the device's own count when last asked
    bool counted = false;         // whether lineErrors holds one
    std::string found;            // Linux: the terminal's settings before the open (termios)
};

std::vector<PortInfo> ListPorts();
// The name the library's open takes for `port`: the one the driver for its COM number opens
// (Windows), or its device path (Linux).
std::string SeamName(const PortInfo& port);
// Why the port did not open, in the user's words.
OpenError OpenFailed(const PortInfo& port, const OpenResult& result);
// Before the check opens `port`: false, with the reason, for one it must not open (Linux: the
// terminal tivprobe runs in); else its settings as found, kept in `p` (Linux).
bool BeforeOpen(const PortInfo& port, CheckedPort* p, OpenError* e);
// Before the check closes the port: the settings it found put back (Linux).
void BeforeClose(CheckedPort* p);
// How many received bytes wait, and the line errors (framing, parity, overrun) that the port
// reports since it was last asked, added to *lineErrors. False when the port is gone.
bool Waiting(CheckedPort* p, uint32_t* count, unsigned* lineErrors);

// ---- where the platforms differ in what they check and advise ----

// The help's lines of --scan, its short usage line, the help of --device and the line of
// its exit status (or the empty text where there is no such option).
std::string HelpScan();
std::string ShortScan();
std::string HelpDevice();
std::string HelpDeviceStatus();
// --device: given where the platform needs it, and only there. False with the message.
bool DeviceOption(const char* device, bool check, std::string* error);
// The ports --scan checks: every COM port (Windows, and then `named` must be empty), or the
// devices named (Linux, at least one). False with the message.
bool PortsToScan(const std::vector<std::string>& named, std::vector<PortInfo>* ports,
                 std::string* error);
// The port that --check opens for a library built for COM`number`, and the line that says so.
PortInfo LibraryPortInfo(int number, const char* device, const std::string& library,
                         std::string* heading);
// The closing line of --check when the meter is found on `port`.
std::string FoundResult(const PortInfo& port, const std::string& library);
// Before polling: the device put in place of the ports of the builds and of COM`named`, the
// port a library's name gives (Linux; nothing to do on Windows). False with the message.
bool PreparePorts(const char* device, int named, std::string* error);
// Windows: the tivrel libraries beside this program and in its COM3-COM9 folder (as paths
// relative to `folder`, in order), and the program's folder. Empty on Linux.
std::vector<std::string> LibrariesBeside(std::string* folder);

// ---- the acquisition program's driver folder, and a hidden extension ----

// A folder that holds one of the drivers looked for, and whether this user may create a file
// in it.
struct DriverFolder {
    std::string path;
    std::string library; // the file found there: the first of the names looked for
    bool writable = false;
};
// Windows: the folders under %ProgramFiles%, %ProgramFiles(x86)% and the top folders of each
// fixed drive, a few levels down, that hold a file of one of `names` (tivrel1.dll,
// tivrel2.dll), in order of their paths. Never into the Windows folder or through a link or
// junction, nor a folder that holds tivprobe.exe (an archive's); no file found is opened but
// to read its header, none is loaded or run. At most `seconds` long: *cut when the time ran
// out first. Empty on Linux, where the acquisition program does not run.
std::vector<DriverFolder> FindDriverFolders(const std::vector<std::string>& names, double seconds,
                                            bool* cut);
// The command that copies `file` into `folder`, as the user types it.
std::string CopyCommand(const std::string& file, const std::string& folder);
// Windows: the files named `path` with one more extension (tivrel12.dll.dll for
// tivrel12.dll), which Explorer shows under that name while it hides extensions. Empty on
// Linux.
std::vector<std::string> MoreExtension(const std::string& path);
