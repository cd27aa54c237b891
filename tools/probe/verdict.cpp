// The verdict on a port: the meter's line layout, what a stretch of received bytes holds, and
// the check and the scan that say it in plain words.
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
#include "platform.h"
#include "probe.h"

using std::string;
using std::vector;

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

// ---- the meter's line layout ----

// A number that fills the whole field (spaces around it allowed).
bool FieldNumber(const string& field, double* v)
{
    size_t a = field.find_first_not_of(' ');
    size_t b = field.find_last_not_of(' ');
    if (a == string::npos)
        return false;
    string core = field.substr(a, b - a + 1);
    if (core.find_first_not_of("+-.0123456789") != string::npos)
        return false;
    char* end = nullptr;
    *v = strtod(core.c_str(), &end);
    return end != core.c_str() && *end == '\0';
}

// A line (without its line feed and carriage return) in the meter's layout, decoded for
// showing: "pH  7.01   25.0 C" has 'p' at position 2 (position 1 is the line feed), the value
// at 5..9 and the whole degrees at 13..15; " -123mV" has its value at 2..6 and "mV" at 7..8.
bool MeterLine(const string& text, string* reading)
{
    double v = 0, t = 0;
    if (text.size() >= 8 && text.compare(0, 2, "pH") == 0 && FieldNumber(text.substr(3, 5), &v)) {
        *reading = "pH " + Format("%.2f", v);
        if (text.size() >= 14 && FieldNumber(text.substr(11, 3), &t))
            *reading += " at " + Format("%.0f", t) + " \xC2\xB0" "C";
        return true;
    }
    if (text.size() >= 7 && text.compare(5, 2, "mV") == 0 && FieldNumber(text.substr(0, 5), &v)) {
        *reading = Format("%.0f", v) + " mV";
        return true;
    }
    return false;
}

bool TextByte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; }

// What a stretch of received bytes holds. The part before the first line feed may be the tail
// of a line that began before listening did: it counts only when it is a whole meter line.
struct Heard {
    size_t bytes = 0;
    unsigned lineErrors = 0;    // framing, parity and overrun errors the port reported
    int meterLines = 0;
    string reading;             // the last meter line, decoded
    vector<string> textLines;   // whole lines of plain text in another layout
    size_t junk = 0;            // bytes, outside the first part, that are not text
    size_t judged = 0;          // bytes outside the first part
    bool lineEnd = false;
};

Heard Judge(const string& bytes, unsigned lineErrors)
{
    Heard h;
    h.bytes = bytes.size();
    h.lineErrors = lineErrors;
    size_t start = 0;
    bool first = true;
    while (start <= bytes.size()) {
        size_t lf = bytes.find('\n', start);
        bool ended = lf != string::npos;
        string part = bytes.substr(start, ended ? lf - start : string::npos);
        // A line that begins with its line feed is whole at its carriage return.
        bool whole = ended || (!part.empty() && part.back() == '\r');
        while (!part.empty() && part.back() == '\r')
            part.pop_back();
        string reading;
        if (whole && MeterLine(part, &reading)) {
            ++h.meterLines;
            h.reading = reading;
        } else if (!first) {
            h.judged += part.size() + (ended ? 1 : 0);
            size_t bad = size_t(std::count_if(part.begin(), part.end(),
                                              [](char c) { return !TextByte((unsigned char)c); }));
            h.junk += bad;
            if (whole && bad == 0 && part.find_first_not_of(" \t") != string::npos)
                h.textLines.push_back(part);
        }
        h.lineEnd = h.lineEnd || ended;
        first = false;
        if (!ended)
            break;
        start = lf + 1;
    }
    return h;
}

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

string Name(Settings s)
{
    return std::to_string(s.baud) + " baud, " + std::to_string(s.data) +
           char(s.parity == 'n' ? 'N' : s.parity == 'e' ? 'E' : 'O') + "1";
}

// Listens for `seconds`, or until `enough` meter lines have come, or (when `giveUp`) as soon
// as enough bytes came to show that these are not the meter's settings.
Heard Listen(Port* p, double seconds, int enough, bool giveUp)
{
    string bytes;
    unsigned errors = 0;
    bool hungUp = false;
    double end = Now() + seconds;
    Heard h;
    while (Now() < end && !hungUp) {
        Take(p, &bytes, &errors, &hungUp);
        h = Judge(bytes, errors);
        if (h.meterLines >= enough)
            break;
        if (giveUp && (h.judged >= 60 || h.lineErrors >= 8) && h.meterLines == 0)
            break;
        SleepMs(20);
    }
    return Judge(bytes, errors);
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
    if (port.number >= 1 && port.number <= 9)
        return "use " + LibraryFor(port.number);
    return "no library is made for " + port.name + ": move the adapter to a port from COM1 to "
           "COM9 (in the Device Manager: Ports, the adapter, Properties, Port Settings, "
           "Advanced, COM Port Number; this needs administrator rights)";
}

struct CheckResult {
    int verdict = Silent;
    string settings; // the meter's own settings, when other ones were found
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
                       h.reading + ".");
        break;
    case Silent:
        Say("   ", "Nothing arrived in " + Format("%g", seconds) + " s.");
        Say("   What to do: ", "check that the meter is on and set to print (its serial output "
                                "on), and that its cable goes to " + port.name + ".");
        break;
    case OtherLayout:
        Say("   ", "Text lines arrive, but not in the layout of the meter's lines, for example:");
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
                    Say("   ", "At " + r.settings + " the meter's lines arrive: " + t.reading + ".");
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

// The port a library opens: its title names it ("... en Com4:"); failing that, its file name
// (tivrel4).
bool LibraryPort(const string& library, int* number, string* error)
{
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
    const string marker = "Handylab2 en Com";
    for (size_t at = bytes.find(marker); at != string::npos; at = bytes.find(marker, at + 1)) {
        size_t d = at + marker.size();
        int v = 0;
        size_t digits = 0;
        while (d < bytes.size() && bytes[d] >= '0' && bytes[d] <= '9' && digits < 3)
            v = v * 10 + (bytes[d++] - '0'), ++digits;
        if (digits > 0 && d < bytes.size() && bytes[d] == ':' && v >= 1) {
            *number = v;
            return true;
        }
    }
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

