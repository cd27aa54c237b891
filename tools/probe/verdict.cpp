// The verdict on a port: the check and the scan, which listen to a port and say in plain words
// what arrived (heard.h judges it), and the port and settings of a library.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../text.h"
#include "driver/build.h"
#include "heard.h"
#include "platform.h"
#include "probe.h"

using std::string;
using std::vector;

// The settings of a mode string: "baud=4800 parity=n data=8 stop=1" (one stop bit).
static Settings SettingsOfMode(const char* mode)
{
    Settings s = {0, 0, 0};
    sscanf(mode, "baud=%u parity=%c data=%d", &s.baud, &s.parity, &s.data);
    return s;
}

const Settings DriverSettings = SettingsOfMode(BUILD_PORT_MODE);

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

string FileName(const string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == string::npos ? path : path.substr(slash + 1);
}

// A reading as the library gives it: "pH 7.01 at 25 deg C", "-123 mV".
string ReadingText(const Reading& r)
{
    if (r.kind == LineKind::MV)
        return Format("%.0f", r.value) + " mV";
    string text = "pH " + Format("%.2f", r.value);
    if (r.temperature != NoValue)
        text += " at " + Format("%.0f", r.temperature) + " \xC2\xB0" "C";
    return text;
}

// What the meter's lines gave: the last reading, or the last line whose value the driver
// cannot read, escaped.
string MeterLinesShown(const Heard& h)
{
    if (h.unreadable > 0)
        return "\"" + Escape(h.unreadableLine) + "\"";
    return ReadingText(h.meter);
}

string Name(Settings s)
{
    return std::to_string(s.baud) + " baud, " + std::to_string(s.data) +
           char(s.parity == 'n' ? 'N' : s.parity == 'e' ? 'E' : 'O') + "1";
}

// Listens for `seconds`, or until `enough` meter lines have come, or (when `giveUp`) as soon
// as enough bytes came to show that these are not the meter's settings. When the time is up
// with text arriving but not one whole line of it (the end of a line sent before the listening
// began, or a line still arriving), it listens on, as long again and at least 2 s, for a whole
// line to judge.
Heard Listen(Port* p, double seconds, unsigned enough, bool giveUp)
{
    Listener listener;
    string bytes;
    unsigned errors = 0;
    bool hungUp = false;
    const double end = Now() + seconds;
    const double latest = end + std::max(seconds, 2.0);
    Heard h;
    for (;;) {
        Take(p, &bytes, &errors, &hungUp);
        Hear(&listener, bytes.data(), bytes.size());
        bytes.clear();
        h = Judge(listener, errors);
        if (hungUp || h.meterLines >= enough)
            break;
        if (giveUp && (h.judged >= 60 || h.lineErrors >= 8) && h.meterLines == 0)
            break;
        const double now = Now();
        const bool partOfALine = VerdictOf(h) == Silent && h.bytes > 0;
        if (now >= latest || (now >= end && !partOfALine))
            break;
        SleepMs(20);
    }
    return h;
}

// ---- the check ----

string LibraryFor(int number)
{
    return "tivrel" + std::to_string(number) + LibrarySuffix;
}

// What to use once the meter is found on a port.
string Choice(const PortInfo& port)
{
    if (!Windows)
        return "use --device " + port.name;
    if (port.number >= BUILD_FIRST_PORT && port.number <= BUILD_LAST_PORT)
        return "use " + LibraryFor(port.number);
    return "no library is made for " + port.name + ": move the adapter to a port from COM1 to "
           "COM9 (in the Device Manager: Ports, the adapter, Properties, Port Settings, "
           "Advanced, COM Port Number; this needs administrator rights)";
}

struct CheckResult {
    int verdict = Silent;
    string settings; // the meter's own settings, when other ones were found
    bool partial = false; // Silent: only part of a line arrived
};

void Say(const char* indent, const string& text) { printf("%s%s\n", indent, text.c_str()); }

CheckResult Check(const PortInfo& port, double seconds)
{
    CheckResult r;
    string shown = port.name + (port.device.empty() ? "" : " (" + port.device + ")");
    printf("1. Opening %s as the driver does (%s) ...\n", shown.c_str(), Name(DriverSettings).c_str());
    Port* p = nullptr;
    OpenError e;
    if (!Open(port, &p, &e)) {
        r.verdict = e.verdict;
        Say("   ", e.what);
        if (e.verdict == Absent) {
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
    Heard h = Listen(p, seconds, 2, false);
    r.verdict = VerdictOf(h);
    switch (r.verdict) {
    case Found:
        Say("   ", "The meter's lines arrive: " + std::to_string(h.meterLines) +
                       (h.meterLines == 1 ? " line" : " lines") + ", the last one reads " +
                       ReadingText(h.meter) + ".");
        break;
    case UnreadableValue:
        Say("   ", "Lines in the meter's layout arrive, but the driver cannot read their value: " +
                       MeterLinesShown(h));
        Say("   What to do: ", "set the meter to print its standard lines (as \"pH  7.01   25.0 C\" "
                                "or \" -123mV\"): the driver reads the number at fixed places, "
                                "characters 4 to 8 of a pH line and 1 to 5 of an mV line, with "
                                "nothing after it there.");
        break;
    case Silent:
        if (h.bytes == 0) {
            Say("   ", "Nothing arrived in " + Format("%g", seconds) + " s.");
            Say("   What to do: ", "check that the meter is on and set to print (its serial "
                                    "output on), and that its cable goes to " + port.name + ".");
        } else {
            r.partial = true;
            Say("   ", "Only part of a line arrived (" + std::to_string(h.bytes) +
                           " bytes): too little to judge.");
            Say("   What to do: ", "check again and listen longer (--seconds 30): the meter "
                                    "may print less often than that.");
        }
        break;
    case OtherLayout:
        Say("   ", "Text lines arrive, but not in the layout of the meter's lines, for example:");
        for (const string& line : h.examples)
            Say("     ", "\"" + Escape(line) + "\"");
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
        static const unsigned bauds[] = {1200, 2400, 4800, 9600, 19200};
        static const Settings formats[] = {{0, 8, 'n'}, {0, 7, 'e'}, {0, 7, 'o'}};
        double each = std::min(3.0, std::max(1.0, seconds));
        for (unsigned baud : bauds) {
            for (Settings f : formats) {
                Settings s = {baud, f.data, f.parity};
                if (s.baud == DriverSettings.baud && s.data == DriverSettings.data &&
                    s.parity == DriverSettings.parity)
                    continue;
                if (!Configure(p, s))
                    continue;
                Heard t = Listen(p, each, 1, true);
                if (t.meterLines > 0) {
                    r.settings = Name(s);
                    Say("   ", "At " + r.settings + " the meter's lines arrive: " +
                                   MeterLinesShown(t) + ".");
                    break;
                }
            }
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
    Close(p);
    printf("3. %s closed.\n", port.name.c_str());
    return r;
}

// The port name of the build for port `number`: BUILD_PORT_NAME with the number in it.
string BuildPortNameOf(int number)
{
    string name = BUILD_PORT_NAME("#");
    name.replace(name.find('#'), 1, std::to_string(number));
    return name;
}

// The port a library opens: the one its version resource names (Windows); failing that, the
// port of the build that its file name gives (tivrel4.dll, tivrel4.so).
bool LibraryPort(const string& library, int* number, string* error)
{
    FILE* f = fopen(LibraryPath(library).c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot read " + library + ": " + strerror(errno);
        return false;
    }
    fclose(f);
    string named;
    if (LibraryPortName(library, &named)) {
        for (int n = BUILD_FIRST_PORT; n <= BUILD_LAST_PORT; ++n) {
            if (named == BuildPortNameOf(n)) {
                *number = n;
                return true;
            }
        }
    }
    string file = FileName(library);
    for (char& c : file)
        c = char(tolower((unsigned char)c));
    for (int n = BUILD_FIRST_PORT; n <= BUILD_LAST_PORT; ++n) {
        if (file == LibraryFor(n)) {
            *number = n;
            return true;
        }
    }
    *error = library + " does not name its port: not a tivrel driver library?";
    return false;
}

} // namespace

// --check LIBRARY. Returns the exit status.
int CheckLibrary(const string& library, const char* device, double seconds)
{
    int number = 0;
    string error;
    if (!LibraryPort(library, &number, &error)) {
        fprintf(stderr, "tivprobe: %s\n", error.c_str());
        return 2;
    }
    PortInfo port;
    if (Windows) {
        port.name = "COM" + std::to_string(number);
        port.number = number;
        for (const PortInfo& q : ListPorts())
            if (q.number == number)
                port.device = q.device;
        printf("Checking COM%d, the port of %s\n", number, FileName(library).c_str());
    } else {
        port.name = device;
        printf("Checking %s, in place of COM%d, the port of %s\n", device, number,
               FileName(library).c_str());
    }
    CheckResult r = Check(port, seconds);
    printf("\n");
    switch (r.verdict) {
    case Found:
        if (Windows)
            printf("Result: the meter is on COM%d and its lines read well: choose %s in the "
                   "acquisition program.\n", number, FileName(library).c_str());
        else
            printf("Result: the meter is on %s and its lines read well: %s reads it with "
                   "--device %s.\n", device, FileName(library).c_str(), device);
        break;
    case Absent: printf("Result: no port to read (see above).\n"); break;
    case Busy: printf("Result: the port cannot be used now (see above).\n"); break;
    case Silent:
        if (r.partial)
            printf("Result: too little received to judge: listen longer (see above).\n");
        else
            printf("Result: nothing received: the meter is off, not set to print, or on another "
                   "cable or port.\n");
        break;
    case UnreadableValue:
        printf("Result: the meter's lines arrive, but the driver cannot read their value (see "
               "above).\n");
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
    return r.verdict;
}

// --scan: the verdict for each port, and where the meter is.
int Scan(const vector<PortInfo>& ports, double seconds)
{
    if (ports.empty()) {
        printf("No serial port found on this computer.\n");
        printf("What to do: plug in the meter's cable or USB adapter (then wait a few seconds for "
               "the system to set it up), and scan again.\n");
        return Absent;
    }
    vector<std::pair<PortInfo, CheckResult>> results;
    for (const PortInfo& port : ports) {
        printf("== %s%s\n", port.name.c_str(),
               port.device.empty() ? "" : (" (" + port.device + ")").c_str());
        results.push_back({port, Check(port, seconds)});
        printf("\n");
    }
    printf("Summary:\n");
    int status = -1;
    static const int telling[] = {Found, UnreadableValue, Garbled, OtherLayout, Silent, Busy, Absent};
    for (const auto& pr : results) {
        const char* what = "";
        switch (pr.second.verdict) {
        case Found: what = "the meter"; break;
        case Absent: what = "not a serial port"; break;
        case Busy: what = "busy, or access denied"; break;
        case Silent: what = pr.second.partial ? "part of a line only" : "nothing received"; break;
        case UnreadableValue: what = "the meter, but the driver cannot read its value"; break;
        case Garbled: what = "bytes that are not the meter's text"; break;
        case OtherLayout: what = "text in another layout"; break;
        }
        string more = pr.second.settings.empty() ? "" : " (the meter sends at " + pr.second.settings + ")";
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
            printf("meter found on %s \xE2\x86\x92 %s\n", pr.first.name.c_str(), Choice(pr.first).c_str());
            found = true;
        } else if (pr.second.verdict == UnreadableValue) {
            printf("meter found on %s, but the driver cannot read its value: see its verdict "
                   "above\n", pr.first.name.c_str());
            found = true;
        } else if (pr.second.verdict == Garbled && !pr.second.settings.empty()) {
            printf("meter found on %s, sending at %s: set it to %s, then %s\n",
                   pr.first.name.c_str(), pr.second.settings.c_str(),
                   Name(DriverSettings).c_str(), Choice(pr.first).c_str());
        }
    }
    if (!found)
        printf("No port gave the meter's lines: see each port's verdict above.\n");
    return status;
}

