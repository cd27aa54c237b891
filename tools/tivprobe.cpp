// tivprobe: a small host for a tivrel driver library, and the set-up check a user runs before
// a lesson.
//
// Polling: it loads the library as the data-acquisition host does, shows its title and detail,
// then polls channels 0 and 1 at a fixed interval from the load on, one line a poll; the
// readings can also go to a CSV file and an SVG chart.
//
// --check and --scan: they open the library's port themselves (exclusive, 4800 baud 8N1, as the
// driver does), listen, and say in plain words why there is no value and what to do: no such
// port, port busy, nothing received, wrong serial settings (and which ones the meter uses),
// text in another layout, or the meter's lines.
//
// It calls the stdcall forms of the exports (stdtitre, stddetail, stdead, stdnea): on 32-bit
// Windows these are plain __stdcall, unlike the register-convention ea/ead/nea; on 64-bit
// Windows and Linux every form is a plain C function.
//
// Texts come from the library in Windows-1252 and are shown in UTF-8.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <setupapi.h>
// Marks the four function-pointer types below with the calling convention of the exports they
// point to; elsewhere it expands to nothing, so the same types serve every build.
#define TIV_STDCALL __stdcall
#else
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/serial.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <termios.h>
#include <unistd.h>
#define TIV_STDCALL
#endif

#include "text.h"

namespace {

using std::string;
using std::vector;

// Printed to standard output by --help, and to standard error when no library is named; the lines
// that differ by platform are chosen at compile time, so each build lists only the options it
// accepts.
const char Usage[] =
    "usage: tivprobe [options] LIBRARY          poll the library and show its readings\n"
    "       tivprobe --check [--seconds N] LIBRARY\n"
    "                                           check the port the library uses, and say why\n"
    "                                           there is no value\n"
#if defined(_WIN32)
    "       tivprobe --scan [--seconds N]       check every COM port of this computer, and\n"
    "                                           say where the meter is\n"
#else
    "       tivprobe --scan [--seconds N] DEVICE...\n"
    "                                           check the devices named (no other is opened),\n"
    "                                           and say where the meter is\n"
#endif
    "\n"
    "Polling loads a tivrel driver library (tivrel1 to tivrel9, .dll or .so), shows its title,\n"
    "detail and channel labels, then polls channel 0 (pH or mV) and channel 1 (temperature).\n"
    "\n"
    "  --interval MS  time between polls, the first one an interval after the load\n"
    "                 (default 1000)\n"
    "  --count N      number of polls (default 10; 0 polls until interrupted)\n"
    "  --csv FILE     also write each poll to FILE as CSV ('-': standard output): date and\n"
    "                 time, seconds since the load, channel 0 and its label, channel 1 and\n"
    "                 its label; pH with 2 decimals, mV with none, temperature with 1; an\n"
    "                 empty field where there is no value\n"
    "  --fr           CSV for French spreadsheets: ';' between fields and a decimal comma\n"
    "  --svg FILE     draw the run in FILE (an SVG image, rewritten after each poll: open it\n"
    "                 in a web browser to watch the run grow)\n"
#if !defined(_WIN32)
    "  --device PATH  the serial device that stands in for the library's port (required on\n"
    "                 Linux): in a private mount namespace of this process, PATH is put in\n"
    "                 place of /dev/ttyS0 and /dev/ttyS1 (COM1 and COM2), so the library opens\n"
    "                 PATH whichever port it is built for. Needs root or user namespaces.\n"
    "                 With --check, the device to check.\n"
#endif
    "  --seconds N    --check and --scan: how long to listen to a port (default 10)\n"
    "  --help         this text\n"
    "\n"
    "--check works before the library is loaded, and in this order: it opens the port as the\n"
    "driver does (exclusive; 4800 baud, 8 data bits, no parity, 1 stop bit), listens, and when\n"
    "bytes arrive that are not the meter's text it tries the common settings (1200 to 19200\n"
    "baud; 8N1, 7E1, 7O1) a few seconds each, to name the meter's own.\n"
    "\n"
    "A reading of -777 is the library's 'no value': no line from the meter yet, no meter, or\n"
    "a port that could not be opened; --check tells which.\n"
    "\n"
    "Exit status:\n"
    "  0  polling: done; --check, --scan: the meter's lines were read\n"
    "  1  wrong use (see above)\n"
    "  2  the library could not be loaded (or, with --check, read)\n"
    "  3  the library lacks an export: not a tivrel driver library\n"
    "  4  Linux: the device could not be put in place of the port\n"
    "  5  the port does not exist or is not a serial device\n"
    "  6  the port is busy (another program has it) or access is denied\n"
    "  7  nothing was received\n"
    "  8  bytes that are not the meter's text: other serial settings (named when found)\n"
    "  9  text lines in another layout than the meter's\n"
    "With --scan the status is 0 when the meter was found on a port, else the most telling\n"
    "verdict of the ports (8, 9, 7, 6, then 5).\n";

// Each verdict's value is also its exit status, so CheckLibrary returns a verdict as it is and
// Scan returns the first verdict it ranks; Found is 0 so that a meter found ends with success.
enum Verdict { Found = 0, Absent = 5, Busy = 6, Silent = 7, Garbled = 8, OtherLayout = 9 };

// ---- small helpers ----

// Windows-1252 to UTF-8. 0x80..0x9F hold the code page's own characters (five of them are
// unassigned and come out as U+FFFD); 0xA0..0xFF are the Latin-1 characters of the same value.
string Utf8FromCp1252(const char* text)
{
    // Indexed by the byte minus 0x80, for bytes 0x80 to 0x9F only; each entry is a code point that
    // the encoder below writes like any other.
    static const uint16_t high[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    // Goes byte by byte up to the terminating NUL; every input byte gives one code point, and
    // every code point here is below 0x10000, so one to three UTF-8 bytes are written.
    string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // Read as unsigned so that bytes from 0x80 up compare as 128 and more and never
        // sign-extend.
        unsigned c = *p;
        if (c >= 0x80 && c < 0xA0)
            c = high[c - 0x80];
        // ASCII is copied unchanged; only code points of 0x80 and up need more than one byte.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Two bytes for code points below 0x800: byte 0xB0 gives 0xC2 0xB0, the degree sign,
            // as the chart and meter line text write it.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            // Three bytes for the table's larger code points: U+FFFD, for an unassigned byte,
            // becomes 0xEF 0xBF 0xBD.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Formats one double with a printf format into a 64-byte buffer; longer output is cut by snprintf,
// which is enough for the short numeric formats used here.
string Format(const char* format, double v)
{
    char text[64];
    snprintf(text, sizeof text, format, v);
    return text;
}

// Accepts only a whole decimal number that fills the text: "10" passes, "10s", "" and "1e3" fail,
// as does a value out of long's range (errno is set) or below `min`; `*out` is left unchanged on
// failure.
bool Whole(const char* text, long min, long* out)
{
    char* end = nullptr;
    // strtol reports overflow only through errno, so it is cleared first to tell a fresh error
    // from an old one.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < min)
        return false;
    *out = v;
    return true;
}

// Seconds on the steady clock, which never goes back when the system time is changed, so the
// listening deadlines stay correct.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes the text after the last slash or backslash, so both Windows and POSIX paths work:
// "C:\\x\\tivrel4.dll" gives "tivrel4.dll"; a name without a separator comes back whole.
string FileName(const string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == string::npos ? path : path.substr(slash + 1);
}

// ---- the platform: loading a library, sleeping, files ----

using TextFn = const char*(TIV_STDCALL*)();
using ValueFn = double(TIV_STDCALL*)(int32_t);
using LabelFn = const char*(TIV_STDCALL*)(int32_t);

// The four exports the poll loop calls, looked up by name after the load; main checks that each
// was found before any is called.
struct Driver {
    TextFn titre = nullptr;
    TextFn detail = nullptr;
    ValueFn ead = nullptr;
    LabelFn nea = nullptr;
};

#if defined(_WIN32)
using Handle = HMODULE;
const char LibrarySuffix[] = ".dll";

// Turns a Windows error code into "error N: text", dropping the trailing line break, spaces and
// full stop the system adds, so the text can sit inside a sentence; with no system text it is
// "error N" alone.
string SystemMessage(DWORD code)
{
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' ||
                     text[n - 1] == '.'))
        text[--n] = '\0';
    return "error " + std::to_string(code) + (n ? ": " + string(text) : string());
}

// A bare name found in the current folder is loaded from there, not searched for.
string LibraryPath(const string& name)
{
    // A name with a path separator or drive colon, or one not found in the current folder, is left
    // for the system's own search.
    if (name.find_first_of("/\\:") != string::npos ||
        GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES)
        return name;
    char full[MAX_PATH];
    // The full path makes LoadLibrary take this file and not one of the same name elsewhere on its
    // search path; if the path does not fit MAX_PATH the bare name is used.
    DWORD n = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? string(full) : name;
}

// Returns null with the system's message in `error` when the library cannot be loaded; the caller
// reports it and exits with status 2.
Handle Load(const string& path, string* error)
{
    // No "cannot load" dialog box from the system: the error is reported here.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Mode set just before the load so that a missing dependency or bad file gives an error code
    // here instead of a dialog box waiting for the user.
    Handle h = LoadLibraryA(LibraryPath(path).c_str());
    if (h == nullptr)
        *error = SystemMessage(GetLastError());
    return h;
}
void* Symbol(Handle h, const char* name) { return reinterpret_cast<void*>(GetProcAddress(h, name)); }
void Unload(Handle h) { FreeLibrary(h); }
void SleepMs(unsigned ms) { Sleep(ms); }

// Replaces `to` even when it exists, so the SVG chart can be rewritten from its temporary file on
// every poll.
bool ReplaceFile(const string& from, const string& to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
using Handle = void*;
const char LibrarySuffix[] = ".so";

// A bare name found in the current folder is loaded from there: dlopen would search the
// system's library path only.
string LibraryPath(const string& name)
{
    // dlopen treats a name without a slash as one to search for, so "./" makes it load the file in
    // the current folder, as the Windows build does.
    if (name.find('/') == string::npos && access(name.c_str(), F_OK) == 0)
        return "./" + name;
    return name;
}

Handle Load(const string& path, string* error)
{
    // RTLD_NOW resolves every symbol at once, so a library with an unresolved dependency fails
    // here, with dlerror's text, and not at its first call.
    Handle h = dlopen(LibraryPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
        *error = dlerror();
    return h;
}
void* Symbol(Handle h, const char* name) { return dlsym(h, name); }
void Unload(Handle h) { dlclose(h); }
// Splits milliseconds into seconds and nanoseconds: 1500 ms is {1, 500000000}.
void SleepMs(unsigned ms)
{
    timespec t = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // nanosleep writes the time still left into `t`, so a signal that interrupts it (EINTR) only
    // resumes the rest of the sleep.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// rename replaces an existing target in one step, so a reader of `to` sees the old file or the new
// one, never a partial one.
bool ReplaceFile(const string& from, const string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

// Writes `text` to an existing file (a /proc control file).
bool WriteTo(const char* path, const string& text)
{
    // No O_CREAT: the /proc control files exist already, and the write fails when they do not
    // accept the text.
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The whole text must go in one write: a short write counts as failure.
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

// Gives this process a /dev of its own in which COM1 and COM2 (/dev/ttyS0 and /dev/ttyS1) are
// `device`: a private mount namespace (in a user namespace when not root) with a tmpfs over
// /dev holding the few nodes a library may need. Each step is checked and the first failure
// stops it: nothing is created in, or opened from, the machine's own /dev.
bool PutDeviceInPlace(const char* device, string* error)
{
    // Each failure reports its step and errno's text, so the user sees which step of the set-up
    // stopped it.
    auto failed = [&](const string& what) {
        *error = what + ": " + strerror(errno);
        return false;
    };
    // The device's real path, with links resolved, is taken before /dev changes: a /dev link such
    // as a by-id name could not be followed once /dev is replaced.
    char real[PATH_MAX];
    struct stat st;
    if (realpath(device, real) == nullptr || stat(real, &st) != 0)
        return failed(device);
    uid_t uid = getuid();
    gid_t gid = getgid();
    // Root can make a mount namespace alone; any other user needs a user namespace first, in which
    // mounting is allowed.
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return failed("cannot make a private mount namespace");
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failed("cannot make a user and mount namespace");
        // In a new user namespace setgroups must be denied before an unprivileged process may
        // write gid_map; each map makes this user root (id 0) inside the namespace, one id wide,
        // so that mount works.
        if (!WriteTo("/proc/self/setgroups", "deny") ||
            !WriteTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return failed("cannot map this user into the new namespace");
    }
    // Marks every mount private, recursively, so that the tmpfs and binds below stay in this
    // namespace and do not propagate to the system's own mounts.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("cannot make the mounts private");
    // The original /dev stays reachable under a temporary name while the new one is built.
    char old[] = "/tmp/tivprobe-dev.XXXXXX";
    // mkdtemp replaces the X characters in `old` in place, making a new, empty folder that the old
    // /dev is bound onto.
    if (mkdtemp(old) == nullptr)
        return failed("cannot make a temporary folder");
    // Undoes the temporary bind and folder on any later failure; errno is saved and put back so
    // that the message names the step's own error, not the clean-up's.
    auto undo = [&](const string& what) {
        int saved = errno;
        umount2(old, MNT_DETACH);
        rmdir(old);
        errno = saved;
        return failed(what);
    };
    // The old /dev is kept in reach by this bind, so that its nodes, and the device itself, can
    // still be bound after the tmpfs covers /dev.
    if (mount("/dev", old, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return undo("cannot keep the old /dev in reach");
    struct statfs fs;
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
        return undo("cannot put a tmpfs over /dev");
    // Confirms /dev is now the tmpfs before files are created there, so that nothing is created in
    // the system's /dev; EXDEV stands in only when statfs left errno at zero.
    if (statfs("/dev", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
        errno = errno ? errno : EXDEV;
        return undo("/dev is not the new tmpfs");
    }
    // From here on /dev is our tmpfs: the nodes made below are files in it.
    string source = strncmp(real, "/dev/", 5) == 0 ? string(old) + (real + 4) : string(real);
    struct Node { string from, to; };
    vector<Node> nodes;
    // The few standard nodes a library may open are bound from the old /dev, each onto an empty
    // file of the same name in the new one.
    for (const char* name : {"null", "zero", "urandom", "random", "tty"})
        nodes.push_back({string(old) + "/" + name, string("/dev/") + name});
    // The same device is bound onto both /dev/ttyS0 and /dev/ttyS1, so a library built for COM1 or
    // COM2 opens it.
    nodes.push_back({source, "/dev/ttyS0"});
    nodes.push_back({source, "/dev/ttyS1"});
    for (const Node& n : nodes) {
        // O_EXCL makes creation fail if the name already exists, so each mount point is a fresh
        // empty file; a bind mount onto a file needs a file there first.
        int fd = open(n.to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return undo("cannot make " + n.to + " in the new /dev");
        close(fd);
        if (mount(n.from.c_str(), n.to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return undo("cannot bind " + n.to);
    }
    // Detaching the temporary bind leaves the binds made from it in place; the folder is then
    // removed, so nothing of the set-up stays visible in /tmp.
    umount2(old, MNT_DETACH);
    rmdir(old);
    return true;
}
#endif

// ---- the meter's line layout ----

// A number that fills the whole field (spaces around it allowed).
bool FieldNumber(const string& field, double* v)
{
    // Spaces are trimmed from both ends; a field of only spaces is not a number.
    size_t a = field.find_first_not_of(' ');
    size_t b = field.find_last_not_of(' ');
    if (a == string::npos)
        return false;
    string core = field.substr(a, b - a + 1);
    // Only digits, signs and points are allowed, so strtod cannot take "inf", "nan", hex or an
    // exponent from the field.
    if (core.find_first_not_of("+-.0123456789") != string::npos)
        return false;
    char* end = nullptr;
    *v = strtod(core.c_str(), &end);
    // The number must use every character left: "7.01" passes, but "7-1" fails because strtod
    // stops at the second sign.
    return end != core.c_str() && *end == '\0';
}

// A line (without its line feed and carriage return) in the meter's layout, decoded for
// showing: "pH  7.01   25.0 C" has 'p' at position 2 (position 1 is the line feed), the value
// at 5..9 and the whole degrees at 13..15; " -123mV" has its value at 2..6 and "mV" at 7..8.
bool MeterLine(const string& text, string* reading)
{
    double v = 0, t = 0;
    // A pH line is at least 8 characters and starts with "pH"; its value is the five characters
    // from index 3: in "pH  7.01   25.0 C" that is " 7.01", read as 7.01 and shown as "pH 7.01".
    if (text.size() >= 8 && text.compare(0, 2, "pH") == 0 && FieldNumber(text.substr(3, 5), &v)) {
        *reading = "pH " + Format("%.2f", v);
        // The temperature is the three characters from index 11: in the example "25.", which
        // strtod reads as 25, so the reading becomes "pH 7.01 at 25 °C"; a line too short or
        // without that field keeps the pH alone.
        if (text.size() >= 14 && FieldNumber(text.substr(11, 3), &t))
            *reading += " at " + Format("%.0f", t) + " \xC2\xB0" "C";
        return true;
    }
    // An mV line has "mV" at index 5 and its value in the first five characters: " -123mV" gives
    // -123, shown as "-123 mV".
    if (text.size() >= 7 && text.compare(5, 2, "mV") == 0 && FieldNumber(text.substr(0, 5), &v)) {
        *reading = Format("%.0f", v) + " mV";
        return true;
    }
    return false;
}

// Printable ASCII and tab count as text; carriage returns never reach this test, as Judge strips
// them first.
bool TextByte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; }

// What a stretch of received bytes holds. The part before the first line feed may be the tail
// of a line that began before listening did: it counts only when it is a whole meter line.
struct Heard {
    // Every byte received, the first part included.
    size_t bytes = 0;
    unsigned lineErrors = 0;    // framing, parity and overrun errors the port reported
    // Whole lines in the meter's layout; one such line makes the verdict Found.
    int meterLines = 0;
    string reading;             // the last meter line, decoded
    vector<string> textLines;   // whole lines of plain text in another layout
    size_t junk = 0;            // bytes, outside the first part, that are not text
    size_t judged = 0;          // bytes outside the first part
    // Whether any line feed arrived at all.
    bool lineEnd = false;
};

// Splits the bytes at each line feed and judges each part: a whole meter line counts anywhere, the
// first part included; every other part but the first adds to judged, junk and, when it is plain
// text, the example lines.
Heard Judge(const string& bytes, unsigned lineErrors)
{
    Heard h;
    h.bytes = bytes.size();
    h.lineErrors = lineErrors;
    size_t start = 0;
    bool first = true;
    // The test uses <= so that the part after the last line feed, possibly empty, is also looked
    // at; the loop ends by the break below.
    while (start <= bytes.size()) {
        size_t lf = bytes.find('\n', start);
        bool ended = lf != string::npos;
        // `part` runs to the next line feed, or to the end of the bytes when none follows.
        string part = bytes.substr(start, ended ? lf - start : string::npos);
        // A line that begins with its line feed is whole at its carriage return.
        bool whole = ended || (!part.empty() && part.back() == '\r');
        // All trailing carriage returns go, so the layout is checked on the line's own characters.
        while (!part.empty() && part.back() == '\r')
            part.pop_back();
        string reading;
        if (whole && MeterLine(part, &reading)) {
            ++h.meterLines;
            h.reading = reading;
        } else if (!first) {
            // The line feed counts as one judged byte when the part had one, so `judged` counts
            // every byte after the first part.
            h.judged += part.size() + (ended ? 1 : 0);
            size_t bad = size_t(std::count_if(part.begin(), part.end(),
                                              [](char c) { return !TextByte((unsigned char)c); }));
            h.junk += bad;
            // Only a whole, all-text line with something other than spaces and tabs becomes an
            // example of another layout.
            if (whole && bad == 0 && part.find_first_not_of(" \t") != string::npos)
                h.textLines.push_back(part);
        }
        h.lineEnd = h.lineEnd || ended;
        first = false;
        // No line feed: this was the last part.
        if (!ended)
            break;
        start = lf + 1;
    }
    return h;
}

// Checked in order: any meter line is Found; no byte and no line error is Silent; text lines with
// no line error and at most one byte in 20 not text is OtherLayout; anything else is Garbled. With
// 100 judged bytes, 5 junk bytes still give OtherLayout, 6 give Garbled.
int VerdictOf(const Heard& h)
{
    if (h.meterLines > 0)
        return Found;
    if (h.bytes == 0 && h.lineErrors == 0)
        return Silent;
    if (h.lineErrors == 0 && !h.textLines.empty() && h.junk * 20 <= h.judged)
        return OtherLayout;
    return Garbled;
}

// ---- serial ports, opened for the check ----

struct Settings {
    unsigned baud;
    int data;
    // Only these three letters are used; Name prints anything else as 'O'.
    char parity; // 'n', 'e', 'o'
};

// For example {4800, 8, 'n'} gives "4800 baud, 8N1"; the stop bits are always 1.
string Name(Settings s)
{
    return std::to_string(s.baud) + " baud, " + std::to_string(s.data) +
           char(s.parity == 'n' ? 'N' : s.parity == 'e' ? 'E' : 'O') + "1";
}

// The driver's own settings, which the check opens with first and leaves out of the trial list.
const Settings DriverSettings = {4800, 8, 'n'};

// What stops a port from opening, in a user's words and with what to do.
struct OpenError {
    // Absent or Busy, chosen by why the open failed.
    int verdict = 0;
    string what;
    string todo;
};

struct PortInfo {
    string name;    // COM4, or a device path
    string device;  // what the system calls the device, when it says
    // Windows COM ports have a number from 1 up; the Linux device paths keep 0.
    int number = 0; // the COM number, 0 for a device path
};

#if defined(_WIN32)
struct Port {
    // Invalid until Open succeeds; Close is called only after a successful Open.
    HANDLE h = INVALID_HANDLE_VALUE;
};

// COM ports from the registry's SERIALCOMM list and the system's DOS device names, each with
// the name that the Device Manager shows for it where there is one.
vector<PortInfo> ListPorts()
{
    vector<PortInfo> ports;
    // Keeps only names of the form "COM" followed by digits with a number of 1 or more; a number
    // already seen is skipped, so a port listed by both sources appears once, under "COM" and its
    // number.
    auto add = [&](const string& name) {
        if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0 ||
            name.find_first_not_of("0123456789", 3) != string::npos)
            return;
        int n = atoi(name.c_str() + 3);
        if (n < 1)
            return;
        for (const PortInfo& p : ports)
            if (p.number == n)
                return;
        PortInfo p;
        p.name = "COM" + std::to_string(n);
        p.number = n;
        ports.push_back(p);
    };
    HKEY key;
    // The registry list is read first; failing to open it only leaves the list to the DOS device
    // names.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char value[256], data[256];
            // One byte less than the buffer is passed, so the terminator written below always
            // fits.
            DWORD valueSize = sizeof value, dataSize = sizeof data - 1, type = 0;
            LONG r = RegEnumValueA(key, i, value, &valueSize, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &dataSize);
            // Enumeration stops only at ERROR_NO_MORE_ITEMS; a value that fails or is not a string
            // is skipped.
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r == ERROR_SUCCESS && type == REG_SZ) {
                data[dataSize] = '\0';
                add(data);
            }
        }
        RegCloseKey(key);
    }
    vector<char> names(1 << 16);
    // With a null name, QueryDosDevice lists every DOS device name, each NUL-terminated and the
    // list ended by an empty name; n is 0 on failure, and the loop then adds nothing.
    DWORD n = QueryDosDeviceA(nullptr, names.data(), DWORD(names.size()));
    // Steps from name to name by its length plus its terminator, stopping at the empty name or at
    // the returned size.
    for (const char* p = names.data(); n > 0 && p < names.data() + n && *p; p += strlen(p) + 1)
        add(p);

    // The ports class of the Device Manager: {4D36E978-E325-11CE-BFC1-08002BE10318}.
    static const GUID portsClass = {0x4d36e978, 0xe325, 0x11ce,
                                    {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    // Only ports present now are listed; their names are used only to add a description to ports
    // already found, never to add a port.
    HDEVINFO set = SetupDiGetClassDevsA(&portsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA info;
        info.cbSize = sizeof info;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
            char portName[64] = "", friendly[256] = "";
            HKEY dev = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
            if (dev != INVALID_HANDLE_VALUE) {
                DWORD size = sizeof portName - 1, type = 0;
                // The port's "PortName" value links the device to a COM name; on failure the name
                // is empty and matches no port.
                if (RegQueryValueExA(dev, "PortName", nullptr, &type,
                                     reinterpret_cast<BYTE*>(portName), &size) != ERROR_SUCCESS)
                    portName[0] = '\0';
                portName[sizeof portName - 1] = '\0';
                RegCloseKey(dev);
            }
            // The friendly name is the one the Device Manager shows; it stays empty when the
            // property cannot be read.
            if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr,
                                                   reinterpret_cast<BYTE*>(friendly),
                                                   sizeof friendly - 1, nullptr))
                friendly[0] = '\0';
            friendly[sizeof friendly - 1] = '\0';
            for (PortInfo& p : ports) {
                if (_stricmp(p.name.c_str(), portName) != 0)
                    continue;
                // "USB Serial Port (COM4)": the port's own number is shown already.
                string f = friendly;
                string suffix = " (" + p.name + ")";
                // Only a name longer than the suffix is cut: "USB Serial Port (COM4)" leaves "USB
                // Serial Port"; a name equal to " (COM4)" stays as it is.
                if (f.size() > suffix.size() &&
                    _stricmp(f.c_str() + f.size() - suffix.size(), suffix.c_str()) == 0)
                    f.resize(f.size() - suffix.size());
                p.device = f;
            }
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    // Sorted by number, so COM2 comes before COM10, and the scan checks ports in that order.
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.number < b.number; });
    return ports;
}

bool Configure(Port& p, Settings s)
{
    // The current state is read into the DCB first, so BuildCommDCB changes only the speed,
    // parity, data and stop bits and keeps the rest.
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    char mode[64];
    // The same mode-string form the driver's own open uses, for example "baud=4800 parity=n data=8
    // stop=1".
    snprintf(mode, sizeof mode, "baud=%u parity=%c data=%d stop=1", s.baud, s.parity, s.data);
    if (!GetCommState(p.h, &dcb) || !BuildCommDCBA(mode, &dcb) || !SetCommState(p.h, &dcb))
        return false;
    COMMTIMEOUTS t = {};
    // A read interval of MAXDWORD with the other time-outs zero makes ReadFile return at once with
    // what has arrived, so Take never blocks.
    t.ReadIntervalTimeout = MAXDWORD; // a read returns at once with what is there
    SetCommTimeouts(p.h, &t);
    // Input received at the previous settings is dropped, and the port's error flags are cleared,
    // so that a trial judges only bytes and errors at the new settings.
    PurgeComm(p.h, PURGE_RXCLEAR);
    DWORD errors;
    ClearCommError(p.h, &errors, nullptr);
    return true;
}

bool Open(const PortInfo& port, Port* p, OpenError* e)
{
    string path = "\\\\.\\" + port.name;
    // Share mode 0 asks for exclusive use, as the driver does, so a port held by another program
    // fails with access denied or a sharing violation.
    p->h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (p->h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // Those two codes mean another program holds the port; every other code is taken as no
        // such port.
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            e->verdict = Busy;
            e->what = port.name + " is in use by another program.";
            e->todo = "close the acquisition program (and any other program that uses " +
                      port.name + "), then check again.";
        } else {
            e->verdict = Absent;
            e->what = port.name + " does not exist on this computer (" + SystemMessage(code) + ").";
            e->todo = "plug in the meter's cable or USB adapter, or choose the library for the "
                      "port the meter is on.";
        }
        return false;
    }
    // A device that opens but refuses serial settings is not taken for a serial port.
    if (!Configure(*p, DriverSettings)) {
        DWORD code = GetLastError();
        // The handle is closed here because a failed Open is never followed by Close.
        CloseHandle(p->h);
        e->verdict = Absent;
        e->what = port.name + " is not there, or is not a serial port (it takes no serial "
                  "settings: " + SystemMessage(code) + ").";
        e->todo = "plug in the meter's cable or USB adapter, or choose the library for the "
                  "port the meter is on.";
        return false;
    }
    return true;
}

// Reads what has arrived; counts the line errors the port reports.
void Take(Port& p, string* bytes, unsigned* lineErrors, bool* hungUp)
{
    DWORD errors = 0;
    COMSTAT status;
    // ClearCommError fails when the device is gone, as when a USB adapter is unplugged; that ends
    // the listening as hung up.
    if (!ClearCommError(p.h, &errors, &status)) {
        *hungUp = true;
        return;
    }
    // Any of these errors since the last call counts as one, however many bytes it hit.
    if (errors & (CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER))
        ++*lineErrors;
    char buf[512];
    DWORD got = 0;
    // Reads until a read returns no byte; with the time-outs set in Configure each ReadFile
    // returns at once.
    while (ReadFile(p.h, buf, sizeof buf, &got, nullptr) && got > 0)
        bytes->append(buf, got);
}

void Close(Port& p) { CloseHandle(p.h); }
#else
struct Port {
    // Stays -1 until Open succeeds.
    int fd = -1;
    // The kernel's error counters when the port was last set up or read, so that Take adds only
    // the errors since.
    serial_icounter_struct counts = {};
    // False when the TIOCGICOUNT ioctl failed; line errors are then never counted.
    bool counted = false;
};

// Serial devices named by the kernel: USB adapters, and built-in ports that have a UART
// behind them. Read from /sys; no device is opened.
vector<PortInfo> ListPorts()
{
    vector<PortInfo> ports;
    // Only /sys is read; without it the list is empty and the caller reports no port.
    DIR* d = opendir("/sys/class/tty");
    if (d == nullptr)
        return ports;
    while (dirent* e = readdir(d)) {
        string name = e->d_name;
        // Names that start with ttyS are built-in ports; ttyUSB and ttyACM are USB adapters; every
        // other tty is left out.
        bool builtIn = name.compare(0, 5, "ttyS") == 0;
        if (!builtIn && name.compare(0, 6, "ttyUSB") != 0 && name.compare(0, 6, "ttyACM") != 0)
            continue;
        if (builtIn) {
            // A built-in port without a UART reads type 0.
            FILE* f = fopen(("/sys/class/tty/" + name + "/type").c_str(), "r");
            int type = 0;
            // A type file that cannot be opened or read is taken as type 0, so that port is left
            // out too.
            if (f == nullptr || fscanf(f, "%d", &type) != 1)
                type = 0;
            if (f)
                fclose(f);
            if (type == 0)
                continue;
        }
        PortInfo p;
        // The device's path serves as its name; the number stays 0.
        p.name = "/dev/" + name;
        ports.push_back(p);
    }
    closedir(d);
    // Sorted as text, so the output order does not depend on the directory's own order.
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return ports;
}

// The bauds tried are the five in Check's list, and 4800 is the driver's, so a value other than
// the first four reaching here is 19200.
speed_t Speed(unsigned baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    default: return B19200;
    }
}

// The driver's own set-up (raw, nothing echoed or sent) with the given speed and format. With
// parity on, INPCK checks it (a byte with a parity error comes as NUL); with 7 data bits
// ISTRIP keeps the 8th bit out.
bool Configure(Port& p, Settings s)
{
    termios t;
    if (tcgetattr(p.fd, &t) != 0)
        return false;
    // cfmakeraw sets most of the raw mode; the flags are then cleared again one by one, so that
    // every flag the driver sets up has a known state whatever the port had before.
    cfmakeraw(&t);
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY | INPCK | IGNPAR);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    t.c_cflag &= ~tcflag_t(CRTSCTS | CSIZE | PARENB | PARODD | CSTOPB);
    // CLOCAL ignores the modem lines so no carrier is needed; CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD | (s.data == 7 ? CS7 : CS8);
    if (s.data == 7)
        t.c_iflag |= ISTRIP;
    if (s.parity != 'n') {
        // With parity on, INPCK checks it; PARODD only for odd.
        t.c_cflag |= PARENB | (s.parity == 'o' ? PARODD : 0);
        t.c_iflag |= INPCK;
    }
    cfsetispeed(&t, Speed(s.baud));
    cfsetospeed(&t, Speed(s.baud));
    // VMIN and VTIME of 0: a read returns at once, with zero bytes when nothing is there.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(p.fd, TCSANOW, &t) != 0)
        return false;
    // Input waiting from before the new settings is dropped, and the error counters are taken
    // anew, so that a trial counts only its own bytes and errors.
    tcflush(p.fd, TCIFLUSH);
    p.counted = ioctl(p.fd, TIOCGICOUNT, &p.counts) == 0;
    return true;
}

// Describes a file that is not a terminal, for the message that says what the named path is
// instead.
string Kind(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISBLK(st.st_mode)) return "a block device";
    return "a device that is not a terminal";
}

bool Open(const PortInfo& port, Port* p, OpenError* e)
{
    const string& path = port.name;
    // O_NONBLOCK keeps the open from waiting for a carrier and makes reads return at once;
    // O_NOCTTY keeps the port from becoming this process's controlling terminal.
    p->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd < 0) {
        int code = errno;
        // These codes mean the path or its device is not there.
        if (code == ENOENT || code == ENOTDIR || code == ENXIO || code == ENODEV) {
            e->verdict = Absent;
            e->what = path + " does not exist (" + strerror(code) + ").";
            e->todo = "plug in the meter's cable or USB adapter, or name the device it is on.";
        } else if (code == EACCES || code == EPERM) {
            e->verdict = Busy;
            e->what = "You may not open " + path + " (" + strerror(code) + ").";
            e->todo = "serial ports belong to the 'dialout' group: ask the administrator to add "
                      "you to it (sudo usermod -aG dialout YOUR_NAME), then log in again.";
        } else if (code == EBUSY) {
            e->verdict = Busy;
            e->what = path + " is in use by another program (" + strerror(code) + ").";
            e->todo = "close the acquisition program (and any other program that uses " + path +
                      "), then check again.";
        } else {
            // Any other failure: the path is named with what it is, when stat can tell.
            struct stat st;
            e->verdict = Absent;
            e->what = path + " cannot be opened as a serial device (" + strerror(code) + ")" +
                      (stat(path.c_str(), &st) == 0 ? ": it is " + Kind(st) : string()) + ".";
            e->todo = "name the serial device the meter is on.";
        }
        return false;
    }
    struct stat st;
    // The open worked, but only a terminal takes serial settings; a file, folder or pipe stops
    // here.
    if (!isatty(p->fd)) {
        bool known = fstat(p->fd, &st) == 0;
        close(p->fd);
        e->verdict = Absent;
        e->what = path + " is not a serial device" + (known ? ": it is " + Kind(st) : string()) + ".";
        e->todo = "name the serial device the meter is on.";
        return false;
    }
    // A non-blocking exclusive flock fails at once when another program holds the port's lock.
    if (flock(p->fd, LOCK_EX | LOCK_NB) != 0) {
        close(p->fd);
        e->verdict = Busy;
        e->what = path + " is in use by another program (it holds the port's lock).";
        e->todo = "close the acquisition program (and any other program that uses " + path +
                  "), then check again.";
        return false;
    }
    // TIOCEXCL makes further opens of the terminal fail with EBUSY while this one is open; Close
    // clears it with TIOCNXCL.
    ioctl(p->fd, TIOCEXCL);
    if (!Configure(*p, DriverSettings)) {
        // The exclusive mode is cleared before closing, as Close does, since a failed Open is not
        // followed by Close.
        ioctl(p->fd, TIOCNXCL);
        close(p->fd);
        e->verdict = Absent;
        e->what = path + " is not a serial device (it does not take serial settings).";
        e->todo = "name the serial device the meter is on.";
        return false;
    }
    return true;
}

void Take(Port& p, string* bytes, unsigned* lineErrors, bool* hungUp)
{
    char buf[512];
    // Reads until nothing is left: each full or short read is appended, and the loop ends on the
    // first read that gives nothing.
    for (;;) {
        ssize_t n = read(p.fd, buf, sizeof buf);
        if (n > 0) {
            bytes->append(buf, size_t(n));
            continue;
        }
        // EAGAIN is the non-blocking "nothing now"; EINTR only ends this round, and the next call
        // reads on.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        // 0 with VMIN=0 is "nothing now" on a tty; EIO is a device gone (adapter unplugged,
        // pty closed).
        if (n < 0)
            *hungUp = true;
        break;
    }
    serial_icounter_struct c;
    // The counters grow for the life of the port; adding the differences from the stored copy and
    // then storing the new one counts each error once.
    if (p.counted && ioctl(p.fd, TIOCGICOUNT, &c) == 0) {
        *lineErrors += unsigned((c.frame - p.counts.frame) + (c.parity - p.counts.parity) +
                                (c.overrun - p.counts.overrun) +
                                (c.buf_overrun - p.counts.buf_overrun));
        p.counts = c;
    }
}

void Close(Port& p)
{
    // Exclusive mode is cleared before closing, so other programs can open the port again.
    ioctl(p.fd, TIOCNXCL);
    close(p.fd);
}
#endif

// Listens for `seconds`, or until `enough` meter lines have come, or (when `giveUp`) as soon
// as enough bytes came to show that these are not the meter's settings.
Heard Listen(Port& p, double seconds, int enough, bool giveUp)
{
    // All bytes of the listening are kept and judged again each round, so a line split across
    // reads is judged whole.
    string bytes;
    unsigned errors = 0;
    bool hungUp = false;
    double end = Now() + seconds;
    Heard h;
    // Ends at the deadline or when the device is gone.
    while (Now() < end && !hungUp) {
        Take(p, &bytes, &errors, &hungUp);
        h = Judge(bytes, errors);
        // The check asks for two meter lines and a trial for one, so a trial at the right settings
        // ends early.
        if (h.meterLines >= enough)
            break;
        // In a trial, 60 judged bytes or 8 line errors with no meter line are enough to give up on
        // these settings; a trial at 10 s listening is clamped to 3 s in any case.
        if (giveUp && (h.judged >= 60 || h.lineErrors >= 8) && h.meterLines == 0)
            break;
        // 20 ms between reads keeps the loop from spinning while bytes arrive.
        SleepMs(20);
    }
    return Judge(bytes, errors);
}

// ---- the check ----

#if defined(_WIN32)
string LibraryFor(int number)
{
    // For example 4 gives "tivrel4.dll".
    return "tivrel" + std::to_string(number) + LibrarySuffix;
}
#endif

// What to use once the meter is found on a port.
string Choice(const PortInfo& port)
{
#if defined(_WIN32)
    // Only COM1 to COM9 have a library; a higher port gets advice to change its number instead.
    if (port.number >= 1 && port.number <= 9)
        return "use " + LibraryFor(port.number);
    return "no library is made for " + port.name + ": move the adapter to a port from COM1 to "
           "COM9 (in the Device Manager: Ports, the adapter, Properties, Port Settings, "
           "Advanced, COM Port Number; this needs administrator rights)";
#else
    // On Linux the found device is given to the library through --device.
    return "use --device " + port.name;
#endif
}

struct CheckResult {
    int verdict = Silent;
    // Empty unless a trial found the meter's lines at other settings; then it is their name, such
    // as "9600 baud, 7E1".
    string settings; // the meter's own settings, when other ones were found
};

// Prints `indent` and `text` on one line; the indent lines the words up under the numbered steps.
void Say(const char* indent, const string& text) { printf("%s%s\n", indent, text.c_str()); }

CheckResult Check(const PortInfo& port, double seconds)
{
    CheckResult r;
    string shown = port.name + (port.device.empty() ? "" : " (" + port.device + ")");
    printf("1. Opening %s as the driver does (%s) ...\n", shown.c_str(), Name(DriverSettings).c_str());
    Port p;
    OpenError e;
    // An open failure is the verdict; nothing is listened to and Close is not called.
    if (!Open(port, &p, &e)) {
        r.verdict = e.verdict;
        Say("   ", e.what);
        if (e.verdict == Absent) {
            // The list of ports shows the user which names exist when the one tried is absent.
            vector<PortInfo> ports = ListPorts();
            string list;
            for (const PortInfo& q : ports)
                list += (list.empty() ? "" : ", ") + q.name +
                        (q.device.empty() ? "" : " (" + q.device + ")");
            Say("   ", "Serial ports on this computer: " +
                           (list.empty() ? string("none found") : list) + ".");
        }
        Say("   What to do: ", e.todo);
        return r;
    }
    printf("   open.\n");
    printf("2. Listening for %g s ...\n", seconds);
    // Two meter lines are asked for, so a line cut by the start of the listening does not stand
    // alone as the result.
    Heard h = Listen(p, seconds, 2, false);
    r.verdict = VerdictOf(h);
    switch (r.verdict) {
    case Found:
        Say("   ", "The meter's lines arrive: " + std::to_string(h.meterLines) +
                       (h.meterLines == 1 ? " line" : " lines") + ", the last one reads " +
                       h.reading + ".");
        break;
    case Silent:
        Say("   ", "Nothing arrived in " + Format("%g", seconds) + " s.");
        Say("   What to do: ", "check that the meter is on and set to print (its serial output "
                                "on), and that its cable goes to " + port.name + ".");
        break;
    case OtherLayout:
        Say("   ", "Text lines arrive, but not in the layout of the meter's lines, for example:");
        // At most two example lines are shown.
        for (size_t i = 0; i < h.textLines.size() && i < 2; ++i)
            Say("     ", "\"" + Escape(h.textLines[i]) + "\"");
        Say("   What to do: ", "set the meter to print its standard lines (as \"pH  7.01   25.0 C\" "
                                "or \" -123mV\"), or check that this is the meter's port.");
        break;
    case Garbled: {
        Say("   ", std::to_string(h.bytes) + " bytes arrived, but not the meter's text" +
                       (h.lineErrors ? " (the port reported " + std::to_string(h.lineErrors) +
                                           " framing, parity or overrun errors)"
                                     : string()) +
                       ": the meter's serial settings differ from the driver's.");
        Say("   ", "Trying the common settings, a few seconds each ...");
        // Five speeds times three formats, less the driver's own 4800 8N1: up to 14 trials.
        static const unsigned bauds[] = {1200, 2400, 4800, 9600, 19200};
        static const Settings formats[] = {{0, 8, 'n'}, {0, 7, 'e'}, {0, 7, 'o'}};
        // Each trial lasts the listening time clamped to between 1 and 3 s: with the default 10 s,
        // at most 14 × 3 = 42 s.
        double each = std::min(3.0, std::max(1.0, seconds));
        for (unsigned baud : bauds) {
            for (Settings f : formats) {
                Settings s = {baud, f.data, f.parity};
                if (s.baud == DriverSettings.baud && s.data == DriverSettings.data &&
                    s.parity == DriverSettings.parity)
                    continue;
                // Settings the port refuses are skipped, and the next are tried.
                if (!Configure(p, s))
                    continue;
                Heard t = Listen(p, each, 1, true);
                // The first settings that give a meter line are kept and both loops stop, so
                // slower speeds are named first.
                if (t.meterLines > 0) {
                    r.settings = Name(s);
                    Say("   ", "At " + r.settings + " the meter's lines arrive: " + t.reading + ".");
                    break;
                }
            }
            // Leaves the baud loop too once settings are named.
            if (!r.settings.empty())
                break;
        }
        if (!r.settings.empty())
            Say("   What to do: ", "the meter sends at " + r.settings + ": set it to " +
                                    Name(DriverSettings) + " (in the meter's menu for its "
                                    "serial output).");
        else
            Say("   What to do: ", "none of the common settings gave the meter's lines. Set the "
                                    "meter's serial output to " + Name(DriverSettings) +
                                    ", and check the cable.");
        break;
    }
    }
    // The port may be left at the last trial's settings; closing ends the check.
    Close(p);
    printf("3. %s closed.\n", port.name.c_str());
    return r;
}

// The port a library opens: its title names it ("... en Com4:"); failing that, its file name
// (tivrel4).
bool LibraryPort(const string& library, int* number, string* error)
{
    // The whole file is read into memory to search it for the marker text that names the port.
    FILE* f = fopen(LibraryPath(library).c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot read " + library + ": " + strerror(errno);
        return false;
    }
    string bytes;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    fclose(f);
    // The marker is followed by the port number and a colon: a marker followed by "12:" gives port
    // 12.
    const string marker = "Handylab2 en Com";
    for (size_t at = bytes.find(marker); at != string::npos; at = bytes.find(marker, at + 1)) {
        size_t d = at + marker.size();
        int v = 0;
        size_t digits = 0;
        // Up to three digits are read; the number must end with ':' and be 1 or more, otherwise
        // the search goes on to the next occurrence.
        while (d < bytes.size() && bytes[d] >= '0' && bytes[d] <= '9' && digits < 3)
            v = v * 10 + (bytes[d++] - '0'), ++digits;
        if (digits > 0 && d < bytes.size() && bytes[d] == ':' && v >= 1) {
            *number = v;
            return true;
        }
    }
    // Without the marker, the file name is used, without regard to case: "TivRel4.dll" becomes
    // "tivrel4.dll" and atoi of "4.dll" gives 4.
    string base = FileName(library);
    for (char& c : base)
        c = char(tolower((unsigned char)c));
    if (base.compare(0, 6, "tivrel") == 0 && base.size() > 6 && isdigit((unsigned char)base[6])) {
        *number = atoi(base.c_str() + 6);
        return *number >= 1;
    }
    *error = library + " does not name its port: not a tivrel driver library?";
    return false;
}

// --check LIBRARY. Returns the exit status.
int CheckLibrary(const string& library, const char* device, double seconds)
{
    int number = 0;
    string error;
    // A library that cannot be read, or names no port, ends with status 2.
    if (!LibraryPort(library, &number, &error)) {
        fprintf(stderr, "tivprobe: %s\n", error.c_str());
        return 2;
    }
    PortInfo port;
#if defined(_WIN32)
    (void)device;
    // On Windows the port is the library's own COM port, with the description ListPorts found for
    // it, if any.
    port.name = "COM" + std::to_string(number);
    port.number = number;
    for (const PortInfo& q : ListPorts())
        if (q.number == number)
            port.device = q.device;
    printf("Checking COM%d, the port of %s\n", number, FileName(library).c_str());
#else
    // On Linux the device given with --device is checked in place of the library's port.
    port.name = device;
    printf("Checking %s, in place of COM%d, the port of %s\n", device, number,
           FileName(library).c_str());
#endif
    CheckResult r = Check(port, seconds);
    printf("\n");
    switch (r.verdict) {
    case Found:
#if defined(_WIN32)
        printf("Result: the meter is on COM%d and its lines read well: choose %s in the "
               "acquisition program.\n", number, FileName(library).c_str());
#else
        printf("Result: the meter is on %s and its lines read well: %s reads it with --device "
               "%s.\n", device, FileName(library).c_str(), device);
#endif
        break;
    case Absent: printf("Result: no port to read (see above).\n"); break;
    case Busy: printf("Result: the port cannot be used now (see above).\n"); break;
    case Silent:
        printf("Result: nothing received: the meter is off, not set to print, or on another "
               "cable or port.\n");
        break;
    case Garbled:
        if (!r.settings.empty())
            printf("Result: wrong serial settings: the meter sends at %s; set it to %s.\n",
                   r.settings.c_str(), Name(DriverSettings).c_str());
        else
            printf("Result: bytes that are not the meter's text (wrong serial settings or cable).\n");
        break;
    case OtherLayout: printf("Result: text in another layout than the meter's (see above).\n"); break;
    }
    // The verdict's value is the exit status.
    return r.verdict;
}

// --scan: the verdict for each port, and where the meter is.
int Scan(const vector<PortInfo>& ports, double seconds)
{
    if (ports.empty()) {
        printf("No serial port found on this computer.\n");
        printf("What to do: plug in the meter's cable or USB adapter (then wait a few seconds for "
               "the system to set it up), and scan again.\n");
        // Absent, so the exit status is 5.
        return Absent;
    }
    vector<std::pair<PortInfo, CheckResult>> results;
    for (const PortInfo& port : ports) {
        // The device description, when there is one, follows the name.
        printf("== %s%s\n", port.name.c_str(),
               port.device.empty() ? "" : (" (" + port.device + ")").c_str());
        results.push_back({port, Check(port, seconds)});
        printf("\n");
    }
    printf("Summary:\n");
    int status = -1;
    // The exit status is the first of these verdicts that any port has: one port with the meter
    // gives 0, otherwise Garbled beats OtherLayout, and so on down to Absent.
    static const int telling[] = {Found, Garbled, OtherLayout, Silent, Busy, Absent};
    for (const auto& pr : results) {
        const char* what = "";
        switch (pr.second.verdict) {
        case Found: what = "the meter"; break;
        case Absent: what = "not a serial port"; break;
        case Busy: what = "busy, or access denied"; break;
        case Silent: what = "nothing received"; break;
        case Garbled: what = "bytes that are not the meter's text"; break;
        case OtherLayout: what = "text in another layout"; break;
        }
        // A found setting follows the verdict words, so the user sees the meter's settings in the
        // summary too.
        string more = pr.second.settings.empty() ? "" : " (the meter sends at " + pr.second.settings + ")";
        // The name is padded to 12 columns so the verdicts line up.
        printf("  %-12s %s%s\n", pr.first.name.c_str(), what, more.c_str());
    }
    for (int v : telling) {
        for (const auto& pr : results)
            if (pr.second.verdict == v && status < 0)
                status = v;
    }
    bool found = false;
    for (const auto& pr : results) {
        if (pr.second.verdict == Found) {
            // The arrow and the advice follow the port name.
            printf("meter found on %s \xE2\x86\x92 %s\n", pr.first.name.c_str(), Choice(pr.first).c_str());
            found = true;
        } else if (pr.second.verdict == Garbled && !pr.second.settings.empty()) {
            // A meter heard only at other settings is named with its settings and the driver's.
            printf("meter found on %s, sending at %s: set it to %s, then %s\n",
                   pr.first.name.c_str(), pr.second.settings.c_str(),
                   Name(DriverSettings).c_str(), Choice(pr.first).c_str());
        }
    }
    if (!found)
        printf("No port gave the meter's lines: see each port's verdict above.\n");
    return status;
}

// ---- readings: screen, CSV and SVG ----

struct Poll {
    // Seconds since the load, when the values were read.
    double t;
    // The library's values for channel 0 and channel 1, -777 when there is none.
    double v0, v1;
    // The channel labels as read with the values, already converted to UTF-8.
    string label0, label1;
};

// The library's labels before any line: all 'x'.
bool Placeholder(const string& label)
{
    // A label of one or more 'x' only, such as "xx"; an empty label is not a placeholder.
    return !label.empty() && label.find_first_not_of('x') == string::npos;
}

// The value in the decimals its unit has: pH 2, mV 0, temperature 1.
string Fixed(double v, const string& label, bool temperature)
{
    // -777 is the library's no value and gives an empty field, which the screen shows as "no
    // value" and the CSV leaves empty.
    if (v == -777.0)
        return "";
    // Channel 1 is always shown with one decimal: 25.04 becomes "25.0".
    if (temperature) return Format("%.1f", v);
    if (label == "pH") return Format("%.2f", v);
    if (label == "mV") return Format("%.0f", v);
    // A label other than pH or mV keeps up to ten significant digits, so no value is rounded away.
    return Format("%.10g", v);
}

string LocalTime()
{
    time_t now = time(nullptr);
    struct tm local;
#if defined(_WIN32)
    // Each platform's reentrant form of localtime.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    // Year, month and day, then hours, minutes and seconds, in local time.
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

struct Csv {
    // Null when no CSV is written; standard output when the path is "-".
    FILE* f = nullptr;
    // True with --fr: semicolons between fields and a decimal comma.
    bool french = false;

    // Only numbers pass through here, so the other fields, the local time among them, keep their
    // points: "7.01" becomes "7,01" for the French format.
    string Number(const string& text) const
    {
        string s = text;
        if (french)
            std::replace(s.begin(), s.end(), '.', ',');
        return s;
    }
    void Row(const vector<string>& fields)
    {
        string line;
        // For example, the fields "a", "7,01" and "pH" in the French format give "a;7,01;pH".
        for (size_t i = 0; i < fields.size(); ++i)
            line += (i ? (french ? ";" : ",") : "") + fields[i];
        // Each row ends with CR LF and is flushed at once, so a spreadsheet or script reading the
        // file sees every poll as soon as it is polled.
        fprintf(f, "%s\r\n", line.c_str());
        fflush(f);
    }
};

// Escapes the characters that would end text or a double-quoted attribute in the SVG; the title is
// the library's text, which may contain any of them.
string XmlEscape(const string& s)
{
    string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Ticks at 1, 2 or 5 times a power of ten, about `want` of them across [lo, hi], which is
// widened to whole ticks.
double TickStep(double* lo, double* hi, int want)
{
    // A range of zero width, as with one reading or a constant value, is widened by 1 on each side
    // so the division below has a step.
    if (*hi - *lo < 1e-9) {
        *lo -= 1;
        *hi += 1;
    }
    // The raw step is the range divided by the wanted number of ticks; p is the power of ten just
    // below or equal to it.
    double raw = (*hi - *lo) / want;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    // The raw step is rounded up to 1, 2, 5 or 10 times p: for pH from 0 to 14 with 7 ticks, raw 2
    // and p 1 give a step of 2.
    double step = raw / p <= 1 ? p : raw / p <= 2 ? 2 * p : raw / p <= 5 ? 5 * p : 10 * p;
    *lo = std::floor(*lo / step + 1e-9) * step;
    *hi = std::ceil(*hi / step - 1e-9) * step;
    return step;
}

string TickText(double v, double step)
{
    // Just enough decimals for the step: 0.5 and 0.2 give one, 0.05 gives two, 1 and up none.
    int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
    char f[16];
    snprintf(f, sizeof f, "%%.%df", decimals);
    string s = Format(f, v);
    // A value just below zero from adding steps prints as "-0", shown as "0".
    return s == "-0" ? "0" : s;
}

// The chart of the run: channel 0 over time on the left axis, the temperature on the right one.
// While the run goes on, a script in it reloads it every two seconds in a browser.
string Chart(const string& title, const string& started, const vector<Poll>& polls,
             double plannedSeconds, bool running)
{
    // The fixed image is 900 by 540 with a plot area of 740 by 410; the margins leave room for the
    // two axes' ticks and names.
    const double W = 900, H = 540, left = 80, right = 80, top = 70, bottom = 60;
    const double pw = W - left - right, ph = H - top - bottom;
    // Channel 0 in the unit of its latest reading.
    string unit = "pH";
    // The unit followed is the one of the latest channel 0 reading labeled pH or mV; with none,
    // pH.
    for (const Poll& p : polls)
        if (p.v0 != -777.0 && (p.label0 == "pH" || p.label0 == "mV"))
            unit = p.label0;
    // The time axis spans at least the planned run, so the curve grows across a fixed axis; a run
    // longer than planned widens it.
    double t1 = plannedSeconds;
    // A pH axis always covers 0 to 14 and widens for values beyond; an mV axis starts empty and
    // takes the range of its values.
    double lo0 = unit == "pH" ? 0 : 1e300, hi0 = unit == "pH" ? 14 : -1e300;
    double lo1 = 1e300, hi1 = -1e300;
    int shown0 = 0, shown1 = 0;
    for (const Poll& p : polls) {
        t1 = std::max(t1, p.t);
        if (p.v0 != -777.0 && p.label0 == unit)
            lo0 = std::min(lo0, p.v0), hi0 = std::max(hi0, p.v0), ++shown0;
        if (p.v1 != -777.0)
            lo1 = std::min(lo1, p.v1), hi1 = std::max(hi1, p.v1), ++shown1;
    }
    // With no mV reading yet the axis spans -100 to 100 mV.
    if (shown0 == 0 && unit == "mV")
        lo0 = -100, hi0 = 100;
    // For example readings of -123 and -120 mV give a midpoint rounded to -122 and an axis from
    // -132 to -112, before TickStep widens it to whole steps.
    if (unit == "mV" && hi0 - lo0 < 20) { // whole millivolts: at least 20 mV high
        double mid = std::round((hi0 + lo0) / 2);
        lo0 = mid - 10, hi0 = mid + 10;
    }
    int other = 0; // channel 0 readings in the other unit, not drawn
    for (const Poll& p : polls)
        if (p.v0 != -777.0 && p.label0 != unit)
            ++other;
    // With no temperature yet the right axis spans 15 to 30 °C.
    if (shown1 == 0)
        lo1 = 15, hi1 = 30;
    // A temperature range under 5 degrees is centred on its midpoint: 25.0 to 25.4 gives 22.7 to
    // 27.7, which TickStep widens to whole degrees.
    if (hi1 - lo1 < 5) {
        double mid = (hi1 + lo1) / 2;
        lo1 = mid - 2.5, hi1 = mid + 2.5;
    }
    double t0 = 0;
    // A run with nothing planned and no poll yet, as the first chart written, gets a time axis of
    // one second.
    if (t1 <= 0)
        t1 = 1;
    // About 8 time ticks, 7 on the left axis and 5 on the right: 10 s planned gives a 2 s step.
    double stepT = TickStep(&t0, &t1, 8);
    double step0 = TickStep(&lo0, &hi0, 7);
    double step1 = TickStep(&lo1, &hi1, 5);
    // Maps a time to x: with t0 0 and t1 10, 5 s lands at 80 + 0.5 × 740 = 450.
    auto x = [&](double t) { return left + (t - t0) / (t1 - t0) * pw; };
    // Maps a value to y, high values at the top: pH 7 on the 0 to 14 axis lands at 70 + 7/14 × 410
    // = 275.
    auto y0 = [&](double v) { return top + (hi0 - v) / (hi0 - lo0) * ph; };
    auto y1 = [&](double v) { return top + (hi1 - v) / (hi1 - lo1) * ph; };
    auto num = [](double v) { return Format("%.1f", v); };
    const char* blue = "#1f5fa8";
    const char* orange = "#c8561a";

    string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"540\" "
         "viewBox=\"0 0 900 540\" font-family=\"Arial, Helvetica, sans-serif\" font-size=\"13\">\n";
    s += "<title>" + XmlEscape(title) + "</title>\n";
    // Only a running chart gets the reload script; the chart written after the last poll has none,
    // so the browser stops reloading.
    if (running)
        s += "<script>setTimeout(function () { location.reload(); }, 2000);</script>\n";
    s += "<rect width=\"900\" height=\"540\" fill=\"white\"/>\n";
    s += "<text x=\"" + num(W / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"18\" "
         "font-weight=\"bold\">" + XmlEscape(title) + "</text>\n";
    // The poll count, and "so far" while the run goes on.
    string sub = "started " + started + ", " + std::to_string(polls.size()) +
                 (polls.size() == 1 ? " poll" : " polls") + (running ? " so far" : "");
    // Readings of channel 0 in the other unit are counted here, since they are not drawn.
    if (other > 0)
        sub += "; " + std::to_string(other) + " in " + (unit == "pH" ? "mV" : "pH") +
               " not drawn";
    s += "<text x=\"" + num(W / 2) + "\" y=\"50\" text-anchor=\"middle\" fill=\"#555\">" +
         XmlEscape(sub) + "</text>\n";
    // Grid and ticks.
    s += "<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n";
    // The loop goes half a step past the top, so the last tick is not lost when adding steps
    // leaves it a little above hi0.
    for (double v = lo0; v <= hi0 + step0 / 2; v += step0)
        s += "<line x1=\"" + num(left) + "\" x2=\"" + num(left + pw) + "\" y1=\"" + num(y0(v)) +
             "\" y2=\"" + num(y0(v)) + "\"/>\n";
    for (double t = t0; t <= t1 + stepT / 2; t += stepT)
        s += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(top) +
             "\" y2=\"" + num(top + ph) + "\"/>\n";
    s += "</g>\n";
    s += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(pw) +
         "\" height=\"" + num(ph) + "\" fill=\"none\" stroke=\"#333\"/>\n";
    for (double v = lo0; v <= hi0 + step0 / 2; v += step0)
        s += "<text x=\"" + num(left - 8) + "\" y=\"" + num(y0(v) + 4) + "\" text-anchor=\"end\" fill=\"" +
             blue + "\">" + TickText(v, step0) + "</text>\n";
    for (double v = lo1; v <= hi1 + step1 / 2; v += step1)
        s += "<text x=\"" + num(left + pw + 8) + "\" y=\"" + num(y1(v) + 4) + "\" fill=\"" +
             orange + "\">" + TickText(v, step1) + "</text>\n";
    for (double t = t0; t <= t1 + stepT / 2; t += stepT)
        s += "<text x=\"" + num(x(t)) + "\" y=\"" + num(top + ph + 20) +
             "\" text-anchor=\"middle\">" + TickText(t, stepT) + "</text>\n";
    // Axis names.
    s += "<text x=\"" + num(left + pw / 2) + "\" y=\"" + num(H - 14) +
         "\" text-anchor=\"middle\">time since the load (s)</text>\n";
    string name0 = unit == "pH" ? "pH (channel 0)" : "mV (channel 0)";
    s += "<text transform=\"translate(24 " + num(top + ph / 2) + ") rotate(-90)\" "
         "text-anchor=\"middle\" fill=\"" + blue + "\" font-weight=\"bold\">" + name0 + "</text>\n";
    s += "<text transform=\"translate(" + num(W - 20) + " " + num(top + ph / 2) + ") rotate(90)\" "
         "text-anchor=\"middle\" fill=\"" + orange + "\" font-weight=\"bold\">temperature "
         "(\xC2\xB0" "C, channel 1)</text>\n";
    // The runs of readings: a gap where there was no value.
    auto curve = [&](bool temperature) {
        string d;
        bool pen = false;
        for (const Poll& p : polls) {
            double v = temperature ? p.v1 : p.v0;
            // Channel 0 is drawn only for readings in the unit of the axis.
            bool ok = v != -777.0 && (temperature || p.label0 == unit);
            if (!ok) {
                pen = false;
                continue;
            }
            // Every segment starts with a space, so the first character is dropped when the path
            // is written.
            d += (pen ? " L" : " M") + num(x(p.t)) + " " + num(temperature ? y1(v) : y0(v));
            pen = true;
        }
        return d;
    };
    string d1 = curve(true), d0 = curve(false);
    // The dashed temperature curve is written first, so the channel 0 curve is drawn over it.
    if (!d1.empty())
        s += "<path d=\"" + d1.substr(1) + "\" fill=\"none\" stroke=\"" + orange +
             "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
    if (!d0.empty())
        s += "<path d=\"" + d0.substr(1) + "\" fill=\"none\" stroke=\"" + blue +
             "\" stroke-width=\"2\"/>\n";
    // A reading between two gaps is a lone M with no line, so each reading gets a mark; above 200
    // polls the marks are left out and the curves alone are drawn.
    if (polls.size() <= 200) { // each reading marked, so that a lone one shows too
        for (const Poll& p : polls) {
            if (p.v1 != -777.0)
                s += "<rect x=\"" + num(x(p.t) - 1.5) + "\" y=\"" + num(y1(p.v1) - 1.5) +
                     "\" width=\"3\" height=\"3\" fill=\"" + orange + "\"/>\n";
            if (p.v0 != -777.0 && p.label0 == unit)
                s += "<circle cx=\"" + num(x(p.t)) + "\" cy=\"" + num(y0(p.v0)) +
                     "\" r=\"2.5\" fill=\"" + blue + "\"/>\n";
        }
    }
    // Without any reading on either axis, a note fills the empty plot.
    if (shown0 == 0 && shown1 == 0)
        s += "<text x=\"" + num(left + pw / 2) + "\" y=\"" + num(top + ph / 2) +
             "\" text-anchor=\"middle\" font-size=\"16\" fill=\"#888\">no reading yet</text>\n";
    // Legend.
    double lx = left + 12, ly = top + 18;
    // The legend's box is partly opaque, so the curves stay faintly visible behind it.
    s += "<rect x=\"" + num(lx - 6) + "\" y=\"" + num(ly - 14) + "\" width=\"190\" height=\"44\" "
         "fill=\"white\" fill-opacity=\"0.85\" stroke=\"#ccc\"/>\n";
    s += "<line x1=\"" + num(lx) + "\" x2=\"" + num(lx + 26) + "\" y1=\"" + num(ly - 4) + "\" y2=\"" +
         num(ly - 4) + "\" stroke=\"" + blue + "\" stroke-width=\"2\"/>\n";
    s += "<text x=\"" + num(lx + 34) + "\" y=\"" + num(ly) + "\">" + unit + "</text>\n";
    s += "<line x1=\"" + num(lx) + "\" x2=\"" + num(lx + 26) + "\" y1=\"" + num(ly + 16) + "\" y2=\"" +
         num(ly + 16) + "\" stroke=\"" + orange + "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
    s += "<text x=\"" + num(lx + 34) + "\" y=\"" + num(ly + 20) + "\">temperature</text>\n";
    s += "</svg>\n";
    return s;
}

bool WriteWhole(const string& path, const string& text)
{
    // The text goes to a temporary file next to the target, which then replaces it, so a browser
    // reloading the chart never reads a half-written file.
    string temporary = path + ".tmp";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is checked too, as buffered data may fail to be written only then; on any failure the
    // target is not replaced.
    ok = fclose(f) == 0 && ok;
    return ok && ReplaceFile(temporary, path);
}

#if defined(_WIN32)
// Started from Explorer: the console window is this program's alone, and both input and
// output are that window (not a file or a pipe of a script).
bool OwnConsole()
{
    using ListFn = DWORD(WINAPI*)(LPDWORD, DWORD);
    // GetConsoleProcessList is looked up at run time, and a missing function gives false, so the
    // guided mode is never started.
    auto list = reinterpret_cast<ListFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetConsoleProcessList")));
    DWORD ids[4], mode;
    // One process on the console means this program made the window itself, as when started from
    // Explorer; GetConsoleMode succeeds only on a console handle, so input or output redirected to
    // a file or pipe gives false.
    return list != nullptr && list(ids, 4) == 1 &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

// A double click: scan every port, check each tivrel library beside the program, say what to
// do, and keep the window open until Enter.
int Guided()
{
    printf("tivprobe: looking for the meter. This takes a minute or two.\n\n");
    // Every COM port is scanned first, 10 s each; the scan's status is the one returned at the
    // end.
    int status = Scan(ListPorts(), 10);
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    // The program's own folder, from its full path; "." when the path cannot be had or has no
    // separator.
    string folder = n > 0 && n < sizeof self ? string(self, n) : string();
    size_t slash = folder.find_last_of("\\/");
    folder = slash == string::npos ? string(".") : folder.substr(0, slash);
    vector<string> libraries;
    WIN32_FIND_DATAA found;
    // Only files named tivrel followed by anything and .dll beside the program are checked.
    HANDLE find = FindFirstFileA((folder + "\\tivrel*.dll").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do
            libraries.push_back(found.cFileName);
        while (FindNextFileA(find, &found));
        FindClose(find);
    }
    // Sorted, so the libraries are checked in name order.
    std::sort(libraries.begin(), libraries.end());
    for (const string& library : libraries) {
        printf("\n== %s\n", library.c_str());
        // Each library's port is checked again, with its own heading and result; no device is
        // given, as on Windows the library's COM port is used.
        CheckLibrary(folder + "\\" + library, nullptr, 10);
    }
    printf("\nTo use the meter: close this window, copy the library named above into the "
           "acquisition program's driver folder, and choose it there.\n"
           "Press Enter to close this window.\n");
    // Waits for Enter, so the window started by the double click stays open until read.
    getchar();
    return status;
}
#endif

} // namespace

int main(int argc, char** argv)
{
#if defined(_WIN32)
    // Every text printed is UTF-8, the library's texts converted and the degree sign and arrow
    // among them, so the console is told to show UTF-8.
    SetConsoleOutputCP(CP_UTF8);
#endif
    // Unbuffered, so that each step of a check shows at once, even when the output goes to a pipe.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // Defaults: a poll a second, 10 polls, 10 s of listening.
    long interval = 1000, count = 10, seconds = 10;
    const char* library = nullptr;
    const char* device = nullptr;
    const char* csvPath = nullptr;
    const char* svgPath = nullptr;
    bool check = false, scan = false, french = false, secondsGiven = false;
    vector<string> named;
    // Flags may come in any order; the first argument that is not an option is the library, and
    // more than one such argument is refused below except with --scan.
    for (int i = 1; i < argc; ++i) {
        string a = argv[i];
        // --help ends the parsing at once and exits with 0, whatever else is given.
        if (a == "--help" || a == "-h") {
            fputs(Usage, stdout);
            return 0;
        }
        if (a == "--check") { check = true; continue; }
        if (a == "--scan") { scan = true; continue; }
        if (a == "--fr") { french = true; continue; }
        bool valued = a == "--interval" || a == "--count" || a == "--device" || a == "--csv" ||
                      a == "--svg" || a == "--seconds";
        // An option that takes a value refuses to be the last argument.
        if (valued && i + 1 >= argc) {
            fprintf(stderr, "tivprobe: %s needs a value\n", a.c_str());
            return 1;
        }
        if (a == "--interval" || a == "--count" || a == "--seconds") {
            long* target = a == "--interval" ? &interval : a == "--count" ? &count : &seconds;
            // --count accepts 0, for polling until interrupted; --interval and --seconds need 1 or
            // more.
            if (!Whole(argv[++i], a == "--count" ? 0 : 1, target)) {
                fprintf(stderr, "tivprobe: %s: not a valid number: %s\n", a.c_str(), argv[i]);
                return 1;
            }
            secondsGiven = secondsGiven || a == "--seconds";
        } else if (a == "--device") {
            device = argv[++i];
        } else if (a == "--csv") {
            csvPath = argv[++i];
        } else if (a == "--svg") {
            svgPath = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "tivprobe: unknown option %s (see --help)\n", a.c_str());
            return 1;
        } else {
            named.push_back(a);
        }
    }
    if (check && scan) {
        fprintf(stderr, "tivprobe: --check or --scan, not both (see --help)\n");
        return 1;
    }
    if (scan) {
#if defined(_WIN32)
        // On Windows --scan finds the ports itself, so a named argument is refused.
        if (!named.empty()) {
            fprintf(stderr, "tivprobe: --scan checks every COM port by itself: name no library or port\n");
            return 1;
        }
        return Scan(ListPorts(), double(seconds));
#else
        // On Linux only the devices named are scanned; none is opened unless named.
        if (named.empty()) {
            fprintf(stderr, "tivprobe: --scan checks only the devices you name: give one or more "
                            "(e.g. /dev/ttyUSB0); none is opened by itself\n");
            return 1;
        }
        vector<PortInfo> ports;
        for (const string& n : named) {
            PortInfo p;
            p.name = n;
            ports.push_back(p);
        }
        return Scan(ports, double(seconds));
#endif
    }
    if (named.size() > 1) {
        fprintf(stderr, "tivprobe: one library at a time (see --help)\n");
        return 1;
    }
    if (!named.empty())
        library = named[0].c_str();
    if (library == nullptr) {
#if defined(_WIN32)
        // With no argument at all, and only in a console of its own, the guided mode runs;
        // otherwise the usage goes to standard error with status 1.
        if (argc == 1 && OwnConsole())
            return Guided();
#endif
        fputs(Usage, stderr);
        return 1;
    }
    // The scan returned above, so here --seconds is accepted only with --check.
    if (secondsGiven && !check) {
        fprintf(stderr, "tivprobe: --seconds goes with --check or --scan\n");
        return 1;
    }
    if (french && csvPath == nullptr) {
        fprintf(stderr, "tivprobe: --fr goes with --csv\n");
        return 1;
    }

    string error;
#if defined(_WIN32)
    if (device != nullptr) {
        fprintf(stderr, "tivprobe: --device is for Linux; on Windows the library opens its own COM port\n");
        return 1;
    }
#else
    // Linux needs --device both for --check, where it is the device checked, and for polling,
    // where it stands in for the library's port.
    if (device == nullptr) {
        if (check)
            fprintf(stderr, "tivprobe: give --device PATH: the serial device to check (no "
                            "device is opened by itself)\n");
        else
            fprintf(stderr, "tivprobe: give --device PATH: the serial device for the library "
                            "to use in place of its port (see --help)\n");
        return 1;
    }
#endif
    // The check reads the library file but never loads it, and opens the device itself, so it runs
    // before the device is put in place.
    if (check)
        return CheckLibrary(library, device, double(seconds));
#if !defined(_WIN32)
    // The private /dev is set up before the library is loaded, so the library's open of its port
    // finds the device; failure ends with status 4.
    if (!PutDeviceInPlace(device, &error)) {
        fprintf(stderr, "tivprobe: %s\n", error.c_str());
        return 4;
    }
#endif

    // The output files, before the library opens its port.
    Csv csv;
    csv.french = french;
    if (csvPath != nullptr) {
        // "-" writes the CSV to standard output; any other name is created or emptied.
        csv.f = strcmp(csvPath, "-") == 0 ? stdout : fopen(csvPath, "wb");
        if (csv.f == nullptr) {
            fprintf(stderr, "tivprobe: cannot write %s: %s\n", csvPath, strerror(errno));
            return 1;
        }
        // A byte order mark, so that a French spreadsheet reads the degree sign as UTF-8.
        if (french && csv.f != stdout)
            fputs("\xEF\xBB\xBF", csv.f);
    }
    // An empty running chart is written first, so an unwritable SVG path stops the run before the
    // library is loaded.
    if (svgPath != nullptr && !WriteWhole(svgPath, Chart("", LocalTime(), {}, 0, true))) {
        fprintf(stderr, "tivprobe: cannot write %s: %s\n", svgPath, strerror(errno));
        return 1;
    }

    // The library is loaded only after the output files are set up, so no output failure leaves it
    // loaded.
    Handle h = Load(library, &error);
    if (h == nullptr) {
        fprintf(stderr, "tivprobe: cannot load %s: %s\n", library, error.c_str());
        return 2;
    }
    Driver d;
    d.titre = reinterpret_cast<TextFn>(Symbol(h, "stdtitre"));
    d.detail = reinterpret_cast<TextFn>(Symbol(h, "stddetail"));
    d.ead = reinterpret_cast<ValueFn>(Symbol(h, "stdead"));
    d.nea = reinterpret_cast<LabelFn>(Symbol(h, "stdnea"));
    // The first export not found is named in the message; each is needed, so a missing one ends
    // with status 3 after unloading the library.
    const char* missing = !d.titre ? "stdtitre" : !d.detail ? "stddetail" : !d.ead ? "stdead"
                        : !d.nea ? "stdnea" : nullptr;
    if (missing != nullptr) {
        fprintf(stderr, "tivprobe: %s has no export named %s: not a tivrel driver library?\n",
                library, missing);
        Unload(h);
        return 3;
    }

    // With the CSV on standard output, the screen lines go to standard error.
    FILE* screen = csv.f == stdout ? stderr : stdout;
    // The title is kept for the chart and converted once, since its text is the library's.
    const string title = Utf8FromCp1252(d.titre());
    const string started = LocalTime();
    fprintf(screen, "library    %s\n", library);
    fprintf(screen, "titre      %s\n", title.c_str());
    fprintf(screen, "detail     %s\n", Utf8FromCp1252(d.detail()).c_str());
    // Labels are copied at once: each query reuses the library's one text buffer.
    string label0 = Utf8FromCp1252(d.nea(0));
    string label1 = Utf8FromCp1252(d.nea(1));
    // Placeholder labels mean the library has had no line from the meter yet.
    if (Placeholder(label0))
        fprintf(screen, "labels     no line from the meter yet\n");
    else
        fprintf(screen, "labels     channel 0 \"%s\", channel 1 \"%s\"\n", label0.c_str(), label1.c_str());
    // The column heading matches the widths of the poll lines below.
    fprintf(screen, "%5s %9s   %-22s %s\n", "poll", "time", "channel 0", "channel 1");
    if (csv.f)
        csv.Row({"time", "seconds", "channel 0", "label 0", "channel 1", "label 1"});

    // Poll n comes n intervals after the load: the first one leaves the meter time to send.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The hint to run --check is given once, after the fifth poll, and only when no channel has
    // given a value yet.
    const long hintAfter = 5;
    bool anyReading = false;
    vector<Poll> polls;
    // With --count 0 the loop runs until the program is interrupted.
    for (long n = 1; count == 0 || n <= count; ++n) {
        // Poll n is due n intervals after the load: with 1000 ms, poll 3 at 3 s; a late poll is
        // not followed by a shorter wait, so the schedule does not drift.
        double due = double(n) * double(interval) / 1000.0;
        double now = elapsed();
        // A poll already overdue is taken at once, with no sleep.
        if (due > now)
            SleepMs(unsigned((due - now) * 1000.0));
        Poll p;
        p.t = elapsed();
        // Both channels are read first and their labels after, so each poll's labels are the ones
        // for its values.
        p.v0 = d.ead(0);
        p.v1 = d.ead(1);
        // Labels are read again on every poll, as a channel's unit can change during the run,
        // between pH and mV.
        p.label0 = Utf8FromCp1252(d.nea(0));
        p.label1 = Utf8FromCp1252(d.nea(1));
        // While the labels are placeholders the values are not shown, and the CSV's label fields
        // stay empty.
        bool none = Placeholder(p.label0);
        anyReading = anyReading || p.v0 != -777.0 || p.v1 != -777.0;
        if (none) {
            fprintf(screen, "%5ld %7.2f s   no line from the meter yet\n", n, p.t);
        } else {
            string v0 = Fixed(p.v0, p.label0, false);
            string v1 = Fixed(p.v1, p.label1, true);
            string ch0 = (v0.empty() ? "no value" : v0) + " " + p.label0;
            // A channel 1 with neither label nor value shows "-".
            string ch1 = p.label1.empty() && v1.empty() ? "-"
                       : (v1.empty() ? "no value" : v1) + " " + p.label1;
            // The width counts bytes; the labels are short and ASCII but for the degree sign.
            fprintf(screen, "%5ld %7.2f s   %-22s %s\n", n, p.t, ch0.c_str(), ch1.c_str());
        }
        // Names the exact --check command to run, with --device when one was given.
        if (n == hintAfter && !anyReading)
            fprintf(screen, "      no reading after %ld polls: run  tivprobe --check%s%s %s  to find "
                            "out why\n", hintAfter, device ? " --device " : "", device ? device : "",
                    library);
        if (csv.f) {
            // One row per poll: local time, seconds since the load with three decimals, each
            // channel's value and its label; values use the same decimals as the screen.
            csv.Row({LocalTime(), csv.Number(Format("%.3f", p.t)),
                     csv.Number(Fixed(p.v0, p.label0, false)), none ? "" : p.label0,
                     csv.Number(Fixed(p.v1, p.label1, true)), none ? "" : p.label1});
        }
        polls.push_back(p);
        if (svgPath != nullptr) {
            // The last poll of a counted run writes the chart without its reload script; with
            // --count 0 every chart keeps it.
            bool last = count != 0 && n == count;
            // The planned length spans the time axis from the start; with --count 0 it is 0, and
            // the axis follows the latest poll.
            double planned = double(count) * double(interval) / 1000.0;
            WriteWhole(svgPath, Chart(title, started, polls, planned, !last));
        }
    }
    // Standard output is not closed; a CSV file is closed before the library is unloaded.
    if (csv.f && csv.f != stdout)
        fclose(csv.f);
    // The library is unloaded only after the last poll, so its exports are not called after it is
    // gone.
    Unload(h);
    return 0;
}
