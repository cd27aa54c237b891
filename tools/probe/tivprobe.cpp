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

// A double click on Windows: listen to every port, list the drivers beside the program and
// the port each one opens, then one result: the ports without a meter in a short summary, and
// each meter found with its driver file (or the offer to make it); the window stays open
// until Enter.
int Guided()
{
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
    for (const PortVerdict& v : verdicts) {
        if (!MeterThere(v))
            continue;
        Say("\n");
        const string& port = v.port.name;
        if (v.verdict == UnreadableValue)
            Say(Text(Msg::GuidedUnreadable, {port}));
        else if (v.verdict == Garbled)
            Say(Text(Msg::GuidedSettings, {port, v.settings, SettingsName(DriverSettings)}));
        else if (v.port.number > PORT_LAST)
            Say(Text(Msg::GuidedTooHigh,
                     {port, ComName(BUILD_FIRST_PORT), ComName(BUILD_LAST_PORT)}));
        else if (alone)
            Say(Text(Msg::GuidedFoundAlone, {port, LibraryFor(v.port.number)}));
        else if (!LibraryBesideFor(v.port.number).empty())
            Say(Text(Msg::GuidedUse, {port, LibraryBesideFor(v.port.number)}));
        else if (OfferDriver(v.port) == ExitCode(Status::NotMade))
            status = ExitCode(Status::NotMade);
    }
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
    case Mode::Poll: return PollLibrary(o.poll);
    }
    return ExitCode(Status::WrongUse);
}
