// tivprobe: a small host for a tivrel driver library, and the set-up check a user runs before
// a lesson.
//
// Polling (poll.cpp): it loads the library as the data-acquisition host does, shows its title
// and detail, then polls channels 0 and 1 at a fixed interval from the load on, one line a
// poll; the readings can also go to a CSV file and an SVG chart.
//
// --check and --scan (verdict.cpp): they open the library's port themselves (exclusive, 4800
// baud 8N1, as the driver does), listen, and say in plain words why there is no value and what
// to do: no such port, port busy, nothing received, wrong serial settings (and which ones the
// meter uses), text in another layout, or the meter's lines.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/build.h"
#include "files.h"
#include "options.h"
#include "platform.h"
#include "probe.h"

namespace {

using std::string;
using std::vector;

// A meter's line in the double click's list: its port, its reading, and its driver file.
string MeterLine(const PortVerdict& v, bool alone)
{
    const int n = v.port.number;
    const string reading = v.verdict == UnreadableValue ? Text(Msg::GuidedMeterUnreadable)
                           : v.verdict == Garbled ? Text(Msg::GuidedMeterSettings, {v.settings})
                                                  : v.reading;
    const string beside = alone ? string() : LibraryBesideFor(n);
    const string driver = alone || !beside.empty() ? (alone ? LibraryFor(n) : beside)
                          : n > PORT_LAST          ? string("-")
                                                   : Text(Msg::GuidedMeterToMake, {LibraryFor(n)});
    return "  " + Pad(v.port.name, 7) + " " + Pad(reading, 26) + " " + driver + "\n";
}

// What to do for the meter on a port, with the questions that it takes: the driver file to
// make, the acquisition program's driver folder to copy it into. False when the driver was to
// be made and was not.
bool MeterAdvice(const PortVerdict& v, bool alone, const string& folder)
{
    const string& port = v.port.name;
    const int n = v.port.number;
    Say("\n");
    if (v.verdict == UnreadableValue) {
        Say(Text(Msg::GuidedUnreadable, {port}));
    } else if (v.verdict == Garbled) {
        Say(Text(Msg::GuidedSettings, {port, v.settings, SettingsName(DriverSettings)}));
    } else if (n > PORT_LAST) {
        Say(Text(Msg::GuidedTooHigh, {port, ComName(BUILD_FIRST_PORT), ComName(BUILD_LAST_PORT)}));
    } else if (alone) {
        Say(Text(Msg::GuidedFoundAlone, {port, LibraryFor(n)}));
    } else if (!LibraryBesideFor(n).empty()) {
        const string beside = LibraryBesideFor(n);
        const string full = folder + FolderSeparator + beside;
        const unsigned machine = PeMachine(full);
        Say(Text(Msg::GuidedDriver, {port, beside, BitsSentence(machine, n)}));
        if (machine == MachineI386)
            PlaceDriver(n, full);
    } else {
        bool notMade = false;
        const string made = OfferDriver(v.port, &notMade);
        if (!made.empty() && PeMachine(made) == MachineI386)
            PlaceDriver(n, made);
        return !notMade;
    }
    return true;
}

// A double click on Windows: listen to every port, list the drivers beside the program with
// the port each one opens and its bitness, then one result: the ports without a meter in a
// short summary, every meter found with its reading and driver file, and only then, meter by
// meter, the questions (make its driver, copy it into the acquisition program's driver
// folder); the window stays open until Enter.
int Guided()
{
    // The 64-bit tivprobe.exe is of the archive for 64-bit programs.
    if (sizeof(void*) == 8)
        Say(Text(Msg::ProbeIs64, {HostArchive}) + "\n");
    Say(Text(Msg::GuidedStart) + "\n");
    vector<PortVerdict> verdicts;
    int status = Scan(ListPorts(), 10, &verdicts, false);
    string folder;
    const vector<string> libraries = LibrariesBeside(&folder);
    // Alone in its folder: started from inside the zip archive, which shows no other file.
    const bool alone = libraries.empty();
    Say("\n");
    if (alone)
        Say(Text(Msg::GuidedAlone, {folder}));
    else
        ListLibraries(folder, libraries);
    const bool anyMeter = std::any_of(verdicts.begin(), verdicts.end(), MeterThere);
    bool headed = false;
    for (const PortVerdict& v : verdicts) {
        if (MeterThere(v))
            continue;
        if (!headed)
            Say("\n" + Text(anyMeter ? Msg::GuidedOthers : Msg::Summary));
        headed = true;
        Say(PortSummary(v));
    }
    if (anyMeter)
        Say("\n" + Text(Msg::GuidedMeters));
    for (const PortVerdict& v : verdicts)
        if (MeterThere(v))
            Say(MeterLine(v, alone));
    for (const PortVerdict& v : verdicts)
        if (MeterThere(v) && !MeterAdvice(v, alone, folder))
            status = ExitCode(Status::NotMade);
    if (!anyMeter)
        Say("\n" + Text(Msg::GuidedNone));
    Say("\n" + Text(Msg::PressEnter));
    getchar();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    LimitLibrarySearch();
    setvbuf(stdout, nullptr, _IONBF, 0);
    const vector<string> args = Arguments(argc, argv);
    // The system's language: of the messages unless --lang says otherwise, and of the CSV
    // format unless --csv-format does.
    const Lang system = UserLanguage();
    SetLanguage(system);
    Options o;
    o.poll.csvFormat = system;
    int status = 0;
    if (!ParseOptions(args, &o, &status))
        return status;
    switch (o.mode) {
    case Mode::Help: Say(Usage()); return ExitCode(Status::Done);
    case Mode::DoubleClick: return Guided();
    case Mode::Scan: {
        vector<PortInfo> ports;
        string error;
        if (!PortsToScan(o.scan, &ports, &error)) {
            SayError(error);
            return ExitCode(Status::WrongUse);
        }
        return Scan(ports, o.seconds);
    }
    case Mode::Check: return CheckLibrary(o.poll.library, o.poll.device, o.seconds);
    case Mode::MakeDriver: return MakeDriver(o.makePort, o.makeFolder, o.poll.device, o.seconds);
    case Mode::FindFolder: return FindFolder();
    case Mode::Poll: return PollLibrary(o.poll);
    }
    return ExitCode(Status::WrongUse);
}
