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
#include "driver/host_contract.h"
#include "driver/port_name.h"
#include "files.h"
#include "serial/link.h"
#include "serial/mode.h"
#include "heard.h"
#include "platform.h"
#include "probe.h"

using tivrel::DrainLimit;
using tivrel::NoValue;
using tivrel::PlatformClose;
using tivrel::PlatformOpenSaying;
using tivrel::PlatformRead;
using tivrel::PlatformSetMode;
using tivrel::PortTimeout;

using std::string;
using std::vector;

// The settings of a mode string: "baud=4800 parity=n data=8 stop=1" (one stop bit).
static Settings SettingsOfMode(const char* mode)
{
    const tivrel::SerialMode m = tivrel::ParseMode(mode);
    return {unsigned(m.baud), int(m.data), m.parity};
}

const Settings DriverSettings = SettingsOfMode(BUILD_PORT_MODE);

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the meter's lines gave: the last reading, or the last line whose value the driver
// cannot read, escaped.
string MeterLinesShown(const Heard& h)
{
    if (h.unreadable > 0)
        return "\"" + Escape(h.unreadableLine) + "\"";
    return ReadingText(h.meter);
}

// ---- the port, opened and read with the driver's own calls (serial/port.h) ----

// The driver's open: its calls, its mode string and its time-outs.
bool OpenChecked(const PortInfo& port, CheckedPort* p, OpenError* e)
{
    if (!BeforeOpen(port, p, e))
        return false;
    OpenResult result;
    p->handle = PlatformOpenSaying(SeamName(port).c_str(), BUILD_PORT_MODE, PortTimeout, &result);
    if (p->handle == NoPort)
        *e = OpenFailed(port, result);
    return p->handle != NoPort;
}

string ModeOf(Settings s)
{
    return "baud=" + std::to_string(s.baud) + " parity=" + s.parity +
           " data=" + std::to_string(s.data) + " stop=1";
}

bool Configure(CheckedPort* p, Settings s) { return PlatformSetMode(p->handle, ModeOf(s).c_str()); }

// Reads what is waiting, as the driver does: it asks how many bytes wait and reads those, so
// that no read waits for the time-out, and takes at most the driver's DrainLimit in one call,
// so that a port that never stops delivering leaves the listening its clock.
void ReadArrived(CheckedPort* p, string* bytes, unsigned* lineErrors, bool* hungUp)
{
    uint32_t waiting = 0;
    if (!Waiting(p, &waiting, lineErrors)) {
        *hungUp = true;
        return;
    }
    unsigned char buffer[512];
    unsigned long taken = 0;
    while (waiting > 0 && taken < DrainLimit) {
        const uint32_t want =
            std::min<uint32_t>({waiting, uint32_t(sizeof buffer), uint32_t(DrainLimit - taken)});
        const unsigned got = PlatformRead(p->handle, buffer, want);
        if (got == 0)
            break;
        bytes->append(reinterpret_cast<const char*>(buffer), got);
        taken += got;
        waiting -= std::min<uint32_t>(got, waiting);
    }
}

void Close(CheckedPort* p)
{
    BeforeClose(p);
    PlatformClose(p->handle);
}

// Listens for `seconds`, or until `enough` meter lines have come, or (when `giveUp`) as soon
// as enough bytes came to show that these are not the meter's settings, or until the port is
// lost (`lost`). When the time is up with text arriving but not one whole line of it (the end
// of a line sent before the listening began, or a line still arriving), it listens on, as long
// again and at least 2 s, for a whole line to judge.
//
// The one place where the check reads otherwise than the driver: what already waits when a
// listening starts is read and dropped. Those bytes came before it, at the settings the port
// had then (another program's, or the last ones tried), and a pseudo-terminal keeps them from
// before the open; the listening judges what the meter sends at the settings it is for.
Heard Listen(CheckedPort* p, double seconds, unsigned enough, bool giveUp, bool* lost)
{
    Listener listener;
    string bytes;
    unsigned errors = 0;
    bool hungUp = false;
    ReadArrived(p, &bytes, &errors, &hungUp);
    bytes.clear();
    errors = 0;
    const double end = Now() + seconds;
    const double latest = end + std::max(seconds, 2.0);
    Heard h;
    for (;;) {
        ReadArrived(p, &bytes, &errors, &hungUp);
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
    *lost = hungUp;
    return h;
}

// A port's line of the --scan summary: its name, then its verdict's words; on lines of their
// own, indented, where one line would not fit a console.
string SummaryLine(const string& port, const string& what, const string& more)
{
    const size_t width = 79;
    const string indent(15, ' ');
    const string line = "  " + Pad(port, 12) + " " + what + more;
    if (Columns(line) <= width)
        return line + "\n";
    // A name longer than its column on a line of its own; the words under it.
    const string head =
        Columns(port) > 12 ? "  " + port + "\n" + indent : "  " + Pad(port, 12) + " ";
    if (more.empty() || Columns(indent + what + more) <= width)
        return head + what + more + "\n";
    return head + what + "\n" + indent + more.substr(more.find_first_not_of(' ')) + "\n";
}

// ---- the check ----

struct CheckResult {
    Verdict verdict = Silent;
    string settings;      // the meter's own settings, when other ones were found
    bool partial = false; // Silent: only part of a line arrived
    string reading;       // Found: the last reading
};

string Shown(const PortInfo& port)
{
    return port.name + (port.device.empty() ? "" : " (" + port.device + ")");
}

// Says `text` when `tell`: the check says what it finds, the scan's summary only the verdict.
void SayIf(bool tell, const string& text)
{
    if (tell)
        Say(text);
}

// A port that did not open: why, the ports there are when it is absent, and what to do.
void SayNotOpen(const OpenError& e, bool tell)
{
    SayIf(tell, e.what);
    if (e.verdict == Absent) {
        string list;
        for (const PortInfo& q : ListPorts())
            list += (list.empty() ? "" : ", ") + Shown(q);
        SayIf(tell, Text(Msg::SerialPorts, {list.empty() ? Text(Msg::SerialPortsNone) : list}));
    }
    SayIf(tell, e.todo);
}

// What other settings gave: the first at which the meter's lines came, with what they read;
// or the port lost while they were tried.
struct Trial {
    Settings settings = {0, 0, 0};
    string shown; // the meter's lines read at those settings
    bool found = false;
    bool lost = false;
};

// Garbled bytes: the usual speeds and formats tried in turn, the driver's own left out.
Trial TrySettings(CheckedPort* p, double seconds)
{
    static const unsigned bauds[] = {1200, 2400, 4800, 9600, 19200};
    static const Settings formats[] = {{0, 8, 'n'}, {0, 7, 'e'}, {0, 7, 'o'}};
    const double each = std::min(3.0, std::max(1.0, seconds));
    Trial trial;
    for (unsigned baud : bauds) {
        for (Settings f : formats) {
            Settings s = {baud, f.data, f.parity};
            if (s.baud == DriverSettings.baud && s.data == DriverSettings.data &&
                s.parity == DriverSettings.parity)
                continue;
            if (!Configure(p, s))
                continue;
            Heard t = Listen(p, each, 1, true, &trial.lost);
            if (trial.lost)
                return trial;
            if (t.meterLines > 0) {
                trial.settings = s;
                trial.shown = MeterLinesShown(t);
                trial.found = true;
                return trial;
            }
        }
    }
    return trial;
}

// The words for a verdict on what arrived, and what to do.
void SayHeard(const PortInfo& port, double seconds, const Heard& h, Verdict verdict, bool tell)
{
    switch (verdict) {
    case Absent:
    case Busy:    // said when the port did not open
    case Garbled: // said as the settings are tried
        break;
    case Lost:
        SayIf(tell, Text(Msg::PortLost, {port.name}));
        SayIf(tell, Text(Msg::TodoLost, {port.name}));
        break;
    case Found:
        if (h.meterLines == 1)
            SayIf(tell, Text(Msg::LinesArriveOne, {ReadingText(h.meter)}));
        else
            SayIf(tell, Text(Msg::LinesArriveMany,
                             {std::to_string(h.meterLines), ReadingText(h.meter)}));
        if (h.readAsNoValue > 0)
            SayIf(tell, Text(Msg::ReadsAsNoValue, {Decimal(NoValue, 0)}));
        break;
    case UnreadableValue:
        SayIf(tell, Text(Msg::UnreadableValue, {MeterLinesShown(h)}));
        SayIf(tell, Text(Msg::TodoUnreadable));
        break;
    case Silent:
        if (h.bytes == 0) {
            SayIf(tell, Text(Msg::NothingArrived, {Seconds(seconds)}));
            SayIf(tell, Text(Msg::TodoSilent, {port.name}));
        } else {
            SayIf(tell, Text(Msg::PartialLine, {std::to_string(h.bytes)}));
            SayIf(tell, Text(Msg::TodoPartial));
        }
        break;
    case OtherLayout:
        SayIf(tell, Text(Msg::OtherLayoutSeen));
        for (const string& line : h.examples)
            SayIf(tell, "     \"" + Escape(line) + "\"\n");
        SayIf(tell, Text(Msg::TodoOtherLayout));
        break;
    }
}

// Garbled bytes: said, other settings tried, and what they gave. The verdict becomes Lost
// when the port goes while they are tried.
void CheckGarbled(const PortInfo& port, double seconds, const Heard& h, CheckedPort* p,
                  CheckResult* r, bool tell)
{
    if (h.lineErrors)
        SayIf(tell, Text(Msg::GarbledSeenErrors,
                         {std::to_string(h.bytes), std::to_string(h.lineErrors)}));
    else
        SayIf(tell, Text(Msg::GarbledSeen, {std::to_string(h.bytes)}));
    SayIf(tell, Text(Msg::TryingSettings));
    const Trial trial = TrySettings(p, seconds);
    if (trial.found) {
        r->settings = SettingsName(trial.settings);
        SayIf(tell, Text(Msg::SettingsFound, {r->settings, trial.shown}));
    }
    if (trial.lost) {
        r->verdict = Lost;
        SayHeard(port, seconds, h, Lost, tell);
    } else if (trial.found)
        SayIf(tell, Text(Msg::TodoSettings, {r->settings, SettingsName(DriverSettings)}));
    else
        SayIf(tell, Text(Msg::TodoNoSettings, {SettingsName(DriverSettings)}));
}

// Checks the port; says what it finds when `tell`.
CheckResult Check(const PortInfo& port, double seconds, bool tell = true)
{
    CheckResult r;
    SayIf(tell, Text(Msg::Opening, {Shown(port), SettingsName(DriverSettings)}));
    CheckedPort p;
    OpenError e;
    if (!OpenChecked(port, &p, &e)) {
        r.verdict = Verdict(e.verdict);
        SayNotOpen(e, tell);
        return r;
    }
    SayIf(tell, Text(Msg::PortOpen));
    SayIf(tell, Text(Msg::Listening, {Seconds(seconds)}));
    bool lost = false;
    Heard h = Listen(&p, seconds, 2, false, &lost);
    // What came before the port went away is not judged: the loss is the verdict.
    r.verdict = lost ? Lost : VerdictOf(h);
    if (r.verdict == Found)
        r.reading = ReadingText(h.meter);
    r.partial = r.verdict == Silent && h.bytes > 0;
    SayHeard(port, seconds, h, r.verdict, tell);
    if (r.verdict == Garbled)
        CheckGarbled(port, seconds, h, &p, &r, tell);
    // The part before the first line feed, not judged, read by the library all the same.
    if (r.verdict != Found && r.verdict != UnreadableValue && r.verdict != Lost &&
        h.first.kind != LineKind::Other && HostValue(h.first.value) != NoValue)
        SayIf(tell, Text(Msg::FirstPartReads, {ReadingText(h.first)}));
    Close(&p);
    SayIf(tell, Text(Msg::PortClosed, {port.name}));
    return r;
}

} // namespace

// The port a library opens: the one its file name gives (tivrel12.dll opens COM12), by the
// library's own rule; under any other name its build's own, which its version resource names
// (Windows). The name is the one the system resolves, as the loaded library sees its own:
// Windows drops a trailing dot or space ("tivrel12.dll." is tivrel12.dll).
bool LibraryPort(const string& library, int* number, string* error, string* fullOut)
{
    string own, why;
    string& full = fullOut != nullptr ? *fullOut : own;
    if (!LibraryFile(library, &full, &why)) {
        *error = Text(Msg::CannotRead, {library, why});
        const string there = LibraryElsewhere(library);
        if (!there.empty())
            *error += Text(Msg::LibraryInFolder, {there});
        *error += HiddenExtensionsFor(library);
        return false;
    }
    *number = int(PortOfFileName(full.c_str(), LibraryExtension));
    if (*number != 0)
        return true;
    string named;
    if (LibraryPortName(full, &named)) {
        for (int n = BUILD_FIRST_PORT; n <= BUILD_LAST_PORT; ++n) {
            if (named == TextsOfPort(unsigned(n)).name) {
                *number = n;
                return true;
            }
        }
    }
    *error = Text(Msg::NoPortNamed, {library});
    return false;
}

string SettingsName(Settings s)
{
    string format = std::to_string(s.data) +
                    (s.parity == 'n'   ? "N"
                     : s.parity == 'e' ? "E"
                                       : "O") +
                    "1";
    return Text(Msg::SettingsName, {std::to_string(s.baud), format});
}

// --check LIBRARY. Returns the exit status.
int CheckLibrary(const string& library, const char* device, double seconds)
{
    int number = 0;
    string error, full;
    if (!LibraryPort(library, &number, &error, &full)) {
        SayError(error);
        return ExitCode(Status::LibraryFailed);
    }
    string heading;
    PortInfo port = LibraryPortInfo(number, device, FileName(library), &heading);
    Say(heading);
    // What the file is for: a 64-bit one is never to be chosen in the acquisition program.
    const unsigned machine = PeMachine(full);
    const bool wide = machine == MachineAmd64;
    Say(BitsLine(FileName(library), machine, number) + HiddenExtensionOf(library));
    CheckResult r = Check(port, seconds);
    Say("\n");
    switch (r.verdict) {
    case Found:
        Say(wide ? Text(Msg::ResultFound64, {port.name, FileName(library)})
                 : FoundResult(port, FileName(library)));
        break;
    case Absent: Say(Text(Msg::ResultAbsent)); break;
    case Lost: Say(Text(Msg::ResultLost)); break;
    case Busy: Say(Text(Msg::ResultBusy)); break;
    case Silent: Say(Text(r.partial ? Msg::ResultPartial : Msg::ResultSilent)); break;
    case UnreadableValue: Say(Text(Msg::ResultUnreadable)); break;
    case Garbled:
        if (!r.settings.empty())
            Say(Text(Msg::ResultGarbledSettings, {r.settings, SettingsName(DriverSettings)}));
        else
            Say(Text(Msg::ResultGarbled));
        break;
    case OtherLayout: Say(Text(Msg::ResultOtherLayout)); break;
    }
    if (r.verdict == Found && wide)
        return ExitCode(Status::Driver64);
    return ExitCode(StatusOf(r.verdict));
}

// --scan: the verdict for each port, the summary, and where the meter is.
static string SummaryWords(const PortVerdict& pv)
{
    Msg what = Msg::SummaryFound;
    switch (pv.verdict) {
    case Found: what = Msg::SummaryFound; break;
    case Absent: what = Msg::SummaryAbsent; break;
    case Lost: what = Msg::SummaryLost; break;
    case Busy: what = Msg::SummaryBusy; break;
    case Silent: what = pv.partial ? Msg::SummaryPartial : Msg::SummarySilent; break;
    case UnreadableValue: what = Msg::SummaryUnreadable; break;
    case Garbled: what = Msg::SummaryGarbled; break;
    case OtherLayout: what = Msg::SummaryOtherLayout; break;
    }
    return Text(what);
}

string PortSummary(const PortVerdict& pv)
{
    return SummaryLine(pv.port.name, SummaryWords(pv),
                       pv.settings.empty() ? "" : Text(Msg::SummarySettings, {pv.settings}));
}

bool MeterThere(const PortVerdict& pv)
{
    return pv.verdict == Found || pv.verdict == UnreadableValue ||
           (pv.verdict == Garbled && !pv.settings.empty());
}

int Scan(const vector<PortInfo>& ports, double seconds, vector<PortVerdict>* verdicts, bool detail)
{
    if (ports.empty()) {
        Say(Text(Msg::NoSerialPort));
        return ExitCode(StatusOf(Absent));
    }
    vector<PortVerdict> results;
    for (const PortInfo& port : ports) {
        Say(detail ? "== " + Shown(port) + "\n" : Text(Msg::ListeningTo, {Shown(port)}));
        CheckResult c = Check(port, seconds, detail);
        results.push_back({port, c.verdict, c.settings, c.partial, c.reading});
        if (detail)
            Say("\n");
    }
    int status = -1;
    static const Verdict telling[] = {Found, UnreadableValue, Garbled, OtherLayout, Silent, Busy,
                                      Lost,  Absent};
    for (Verdict v : telling) {
        for (const PortVerdict& pv : results)
            if (pv.verdict == v && status < 0)
                status = ExitCode(StatusOf(v));
    }
    if (verdicts != nullptr)
        *verdicts = results;
    if (!detail)
        return status;
    Say(Text(Msg::Summary));
    for (const PortVerdict& pv : results)
        Say(PortSummary(pv));
    // The meter is named where its lines came, at the driver's settings or at others; with
    // the bitness of the file beside this program that opens its port.
    for (const PortVerdict& pv : results) {
        const string beside = LibraryBesideFor(pv.port.number);
        const unsigned machine =
            beside.empty() ? 0 : PeMachine(FolderOf(ProgramFile()) + FolderSeparator + beside);
        if (pv.verdict == Found && machine == MachineAmd64)
            status = ExitCode(Status::Driver64);
        if (pv.verdict == Found)
            Say(Text(Msg::MeterFound, {pv.port.name, Choice(pv.port)}) +
                BitsLine(beside, machine, pv.port.number));
        else if (pv.verdict == UnreadableValue)
            Say(Text(Msg::MeterFoundUnreadable, {pv.port.name}));
        else if (MeterThere(pv))
            Say(Text(Msg::MeterAtSettings,
                     {pv.port.name, pv.settings, SettingsName(DriverSettings), Choice(pv.port)}));
    }
    if (std::none_of(results.begin(), results.end(), MeterThere))
        Say(Text(Msg::NoMeterPort));
    return status;
}
