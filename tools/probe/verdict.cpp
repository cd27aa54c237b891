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
        *reading = Text(Msg::ReadingPh, {Decimal(v, 2)});
        if (text.size() >= 14 && FieldNumber(text.substr(11, 3), &t))
            *reading = Text(Msg::ReadingPhAt, {Decimal(v, 2), Decimal(t, 0)});
        return true;
    }
    if (text.size() >= 7 && text.compare(5, 2, "mV") == 0 && FieldNumber(text.substr(0, 5), &v)) {
        *reading = Text(Msg::ReadingMv, {Decimal(v, 0)});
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

struct CheckResult {
    int verdict = Silent;
    string settings; // the meter's own settings, when other ones were found
};

string Shown(const PortInfo& port)
{
    return port.name + (port.device.empty() ? "" : " (" + port.device + ")");
}

CheckResult Check(const PortInfo& port, double seconds)
{
    CheckResult r;
    Say(Text(Msg::Opening, {Shown(port), SettingsName(DriverSettings)}));
    Port* p = nullptr;
    OpenError e;
    if (!Open(port, &p, &e)) {
        r.verdict = e.verdict;
        Say(e.what);
        if (e.verdict == Absent) {
            string list;
            for (const PortInfo& q : ListPorts())
                list += (list.empty() ? "" : ", ") + Shown(q);
            Say(Text(Msg::SerialPorts, {list.empty() ? Text(Msg::SerialPortsNone) : list}));
        }
        Say(e.todo);
        return r;
    }
    Say(Text(Msg::PortOpen));
    Say(Text(Msg::Listening, {Seconds(seconds)}));
    Heard h = Listen(p, seconds, 2, false);
    r.verdict = VerdictOf(h);
    switch (r.verdict) {
    case Found:
        if (h.meterLines == 1)
            Say(Text(Msg::LinesArriveOne, {h.reading}));
        else
            Say(Text(Msg::LinesArriveMany, {std::to_string(h.meterLines), h.reading}));
        break;
    case Silent:
        Say(Text(Msg::NothingArrived, {Seconds(seconds)}));
        Say(Text(Msg::TodoSilent, {port.name}));
        break;
    case OtherLayout:
        Say(Text(Msg::OtherLayoutSeen));
        for (size_t i = 0; i < h.textLines.size() && i < 2; ++i)
            Say("     \"" + Escape(h.textLines[i]) + "\"\n");
        Say(Text(Msg::TodoOtherLayout));
        break;
    case Garbled: {
        if (h.lineErrors)
            Say(Text(Msg::GarbledSeenErrors, {std::to_string(h.bytes), std::to_string(h.lineErrors)}));
        else
            Say(Text(Msg::GarbledSeen, {std::to_string(h.bytes)}));
        Say(Text(Msg::TryingSettings));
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
                    r.settings = SettingsName(s);
                    Say(Text(Msg::SettingsFound, {r.settings, t.reading}));
                    break;
                }
            }
            if (!r.settings.empty())
                break;
        }
        if (!r.settings.empty())
            Say(Text(Msg::TodoSettings, {r.settings, SettingsName(DriverSettings)}));
        else
            Say(Text(Msg::TodoNoSettings, {SettingsName(DriverSettings)}));
        break;
    }
    }
    Close(p);
    Say(Text(Msg::PortClosed, {port.name}));
    return r;
}

// The port a library opens: its title names it ("... en Com4:"); failing that, its file name
// (tivrel4).
bool LibraryPort(const string& library, int* number, string* error)
{
    FILE* f = OpenFile(LibraryPath(library), "rb");
    if (f == nullptr) {
        *error = Text(Msg::CannotRead, {library, FileError()});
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
    *error = Text(Msg::NoPortNamed, {library});
    return false;
}

} // namespace

string SettingsName(Settings s)
{
    string format = std::to_string(s.data) + (s.parity == 'n' ? "N" : s.parity == 'e' ? "E" : "O") + "1";
    return Text(Msg::SettingsName, {std::to_string(s.baud), format});
}

// --check LIBRARY. Returns the exit status.
int CheckLibrary(const string& library, const char* device, double seconds)
{
    int number = 0;
    string error;
    if (!LibraryPort(library, &number, &error)) {
        SayError(error);
        return 2;
    }
    string heading;
    PortInfo port = LibraryPortInfo(number, device, FileName(library), &heading);
    Say(heading);
    CheckResult r = Check(port, seconds);
    Say("\n");
    switch (r.verdict) {
    case Found: Say(FoundResult(port, FileName(library))); break;
    case Absent: Say(Text(Msg::ResultAbsent)); break;
    case Busy: Say(Text(Msg::ResultBusy)); break;
    case Silent: Say(Text(Msg::ResultSilent)); break;
    case Garbled:
        if (!r.settings.empty())
            Say(Text(Msg::ResultGarbledSettings, {r.settings, SettingsName(DriverSettings)}));
        else
            Say(Text(Msg::ResultGarbled));
        break;
    case OtherLayout: Say(Text(Msg::ResultOtherLayout)); break;
    }
    return r.verdict;
}

// --scan: the verdict for each port, the summary, and where the meter is.
int Scan(const vector<PortInfo>& ports, double seconds, vector<PortVerdict>* verdicts)
{
    if (ports.empty()) {
        Say(Text(Msg::NoSerialPort));
        return Absent;
    }
    vector<PortVerdict> results;
    for (const PortInfo& port : ports) {
        Say("== " + Shown(port) + "\n");
        CheckResult c = Check(port, seconds);
        results.push_back({port, c.verdict, c.settings});
        Say("\n");
    }
    Say(Text(Msg::Summary));
    for (const PortVerdict& pv : results) {
        Msg what = Msg::SummaryFound;
        switch (pv.verdict) {
        case Found: what = Msg::SummaryFound; break;
        case Absent: what = Msg::SummaryAbsent; break;
        case Busy: what = Msg::SummaryBusy; break;
        case Silent: what = Msg::SummarySilent; break;
        case Garbled: what = Msg::SummaryGarbled; break;
        case OtherLayout: what = Msg::SummaryOtherLayout; break;
        }
        string more = pv.settings.empty() ? "" : Text(Msg::SummarySettings, {pv.settings});
        Say("  " + Pad(pv.port.name, 12) + " " + Text(what) + more + "\n");
    }
    int status = -1;
    static const int telling[] = {Found, Garbled, OtherLayout, Silent, Busy, Absent};
    for (int v : telling) {
        for (const PortVerdict& pv : results)
            if (pv.verdict == v && status < 0)
                status = v;
    }
    // The meter is named where its lines came, at the driver's settings or at others.
    bool meter = false;
    for (const PortVerdict& pv : results) {
        if (pv.verdict == Found) {
            Say(Text(Msg::MeterFound, {pv.port.name, Choice(pv.port)}));
            meter = true;
        } else if (pv.verdict == Garbled && !pv.settings.empty()) {
            Say(Text(Msg::MeterAtSettings,
                     {pv.port.name, pv.settings, SettingsName(DriverSettings), Choice(pv.port)}));
            meter = true;
        }
    }
    if (!meter)
        Say(Text(Msg::NoMeterPort));
    if (verdicts != nullptr)
        *verdicts = results;
    return status;
}
