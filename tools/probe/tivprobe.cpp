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
#include "platform.h"
#include "probe.h"

namespace {

using std::string;
using std::vector;

string Usage()
{
    return Text(Msg::HelpHead) + HelpScan() +
           Text(Msg::HelpMakeDriver, {LibraryExtension, LibraryExtension}) +
           Text(Msg::HelpOptions, {LibraryExtension, LibraryExtension, LibraryExtension}) +
           HelpDevice() + Text(Msg::HelpTail) + HelpDeviceStatus() + Text(Msg::HelpStatuses);
}

string ShortUsage() { return Text(Msg::ShortUsage) + ShortScan() + Text(Msg::ShortHint); }

bool Whole(const string& text, long min, long max, long* out)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno != 0 || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// An option written as Windows programs take theirs ("/check"): the option meant, "--check";
// empty for any other word.
string SlashOption(const string& word)
{
    static const char* const options[] = {"check",  "scan",   "help",      "interval", "count",
                                          "device", "csv",    "svg",       "seconds",  "lang",
                                          "fr",     "append", "csv-format"};
    if (word == "/?")
        return "--help";
    if (word.size() < 2 || word[0] != '/')
        return string();
    string name = word.substr(1);
    for (char& c : name)
        c = char(tolower((unsigned char)c));
    for (const char* o : options)
        if (name == o)
            return "--" + name;
    return string();
}

// A double click on Windows: scan every port, check each tivrel library beside the program,
// list them with their ports, say what to do for what was found (and offer to make the driver
// the meter's port lacks), and keep the window open until Enter.
int Guided()
{
    Say(Text(Msg::GuidedStart) + "\n");
    vector<PortVerdict> verdicts;
    int status = Scan(ListPorts(), 10, &verdicts);
    string folder;
    const vector<string> libraries = LibrariesBeside(&folder);
    for (const string& library : libraries) {
        Say("\n== " + library + "\n");
        CheckLibrary(folder + FolderSeparator + library, nullptr, 10);
    }
    if (!libraries.empty()) {
        Say("\n");
        ListLibraries(folder, libraries);
    }
    const PortVerdict* found = nullptr;
    const PortVerdict* settings = nullptr;
    const PortVerdict* unreadable = nullptr;
    for (const PortVerdict& v : verdicts) {
        if (v.verdict == Found && found == nullptr)
            found = &v;
        if (v.verdict == UnreadableValue && unreadable == nullptr)
            unreadable = &v;
        if (v.verdict == Garbled && !v.settings.empty() && settings == nullptr)
            settings = &v;
    }
    Say("\n");
    if (found != nullptr && found->port.number > PORT_LAST) {
        Say(Text(Msg::GuidedTooHigh,
                 {found->port.name, ComName(BUILD_FIRST_PORT), ComName(BUILD_LAST_PORT)}));
    } else if (found != nullptr) {
        string library = LibraryBesideFor(found->port.number);
        if (!library.empty())
            Say(Text(Msg::GuidedUse, {library}));
        else
            OfferDriver(found->port);
    } else if (unreadable != nullptr) {
        Say(Text(Msg::GuidedUnreadable, {unreadable->port.name}));
    } else if (settings != nullptr) {
        Say(Text(Msg::GuidedSettings,
                 {settings->port.name, settings->settings, SettingsName(DriverSettings)}));
    } else {
        Say(Text(Msg::GuidedNone));
    }
    Say(Text(Msg::PressEnter));
    getchar();
    return status;
}

// --make-driver COMn [FOLDER], given with --check or --scan when `withCheckOrScan`.
int MakeDriverMode(const vector<string>& named, const char* device, double seconds,
                   bool withCheckOrScan)
{
    if (withCheckOrScan) {
        SayError(Text(Msg::MakeDriverAlone));
        return ExitCode(Status::WrongUse);
    }
    if (named.empty() || named.size() > 2) {
        SayError(Text(Msg::MakeDriverArgs));
        return ExitCode(Status::WrongUse);
    }
    const int number = ComNumber(named[0]);
    if (number < PORT_FIRST || number > PORT_LAST) {
        SayError(Text(Msg::MakeDriverPort, {named[0], ComName(PORT_FIRST), ComName(PORT_LAST)}));
        return ExitCode(Status::WrongUse);
    }
    string error;
    if (device != nullptr && !DeviceOption(device, true, &error)) {
        SayError(error);
        return ExitCode(Status::WrongUse);
    }
    return MakeDriver(number, named.size() == 2 ? named[1] : ".", device, seconds);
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
    const int wrongUse = ExitCode(Status::WrongUse);
    // --lang before anything is said.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--lang")
            continue;
        Lang lang;
        if (LanguageOfCode(args[i + 1], &lang)) {
            SetLanguage(lang);
        } else {
            SayError(Text(Msg::LangValue, {args[i + 1]}));
            return wrongUse;
        }
    }
    long interval = 1000, count = 10, seconds = 10;
    string library, csvPath, svgPath;
    const char* device = nullptr;
    bool check = false, scan = false, make = false, append = false, secondsGiven = false;
    Lang csvFormat = system;
    string formatOption; // --csv-format or --fr, when given
    string full, why;
    vector<string> named;
    for (size_t i = 1; i < args.size(); ++i) {
        const string& a = args[i];
        if (a == "--help" || a == "-h") {
            Say(Usage());
            return ExitCode(Status::Done);
        }
        if (a == "--check") {
            check = true;
            continue;
        }
        if (a == "--scan") {
            scan = true;
            continue;
        }
        if (a == "--make-driver") {
            make = true;
            continue;
        }
        if (a == "--fr") { // the option of earlier versions
            csvFormat = Lang::French;
            formatOption = a;
            continue;
        }
        if (a == "--append") {
            append = true;
            continue;
        }
        bool valued = a == "--interval" || a == "--count" || a == "--device" || a == "--csv" ||
                      a == "--svg" || a == "--seconds" || a == "--lang" || a == "--csv-format";
        if (valued && i + 1 >= args.size()) {
            SayError(Text(Msg::NeedsValue, {a}));
            return wrongUse;
        }
        const string& value = valued ? args[++i] : a;
        if (a == "--interval" && !Whole(value, 1, 3600000, &interval)) {
            SayError(Text(Msg::IntervalRange, {value}));
            return wrongUse;
        } else if (a == "--count" && !Whole(value, 0, 1000000000, &count)) {
            SayError(Text(Msg::CountRange, {value}));
            return wrongUse;
        } else if (a == "--seconds") {
            if (!Whole(value, 1, 3600, &seconds)) {
                SayError(Text(Msg::SecondsRange, {value}));
                return wrongUse;
            }
            secondsGiven = true;
        } else if (a == "--device") {
            device = value.c_str();
        } else if (a == "--csv") {
            csvPath = value;
        } else if (a == "--svg") {
            svgPath = value;
        } else if (a == "--csv-format") {
            if (!LanguageOfCode(value, &csvFormat)) {
                SayError(Text(Msg::CsvFormatValue, {value}));
                return wrongUse;
            }
            formatOption = a;
        } else if (!valued && a.size() > 1 && a[0] == '-') {
            SayError(Text(Msg::UnknownOption, {a}));
            return wrongUse;
        } else if (!valued && !SlashOption(a).empty() && !LibraryFile(a, &full, &why)) {
            SayError(Text(Msg::SlashOption, {a, SlashOption(a)}));
            return wrongUse;
        } else if (!valued) {
            named.push_back(a);
        }
    }
    if (check && scan) {
        SayError(Text(Msg::CheckOrScan));
        return wrongUse;
    }
    if (make)
        return MakeDriverMode(named, device, double(seconds), check || scan);
    string error;
    if (scan) {
        vector<PortInfo> ports;
        if (!PortsToScan(named, &ports, &error)) {
            SayError(error);
            return wrongUse;
        }
        return Scan(ports, double(seconds));
    }
    if (named.size() > 1) {
        SayError(Text(Msg::OneLibrary));
        return wrongUse;
    }
    if (named.empty()) {
        if (args.size() == 1 && OwnConsole())
            return Guided();
        // The file name forgotten: the library taken for it.
        for (const string* given : {&csvPath, &svgPath}) {
            const bool csv = given == &csvPath;
            if (PortOfFileName(given->c_str(), LibraryExtension) != 0) {
                const string option = csv ? "--csv" : "--svg";
                SayError(Text(Msg::OutputIsLibrary,
                              {option, *given, option, csv ? ".csv" : ".svg", *given}));
                return wrongUse;
            }
        }
        SayError(ShortUsage());
        return wrongUse;
    }
    library = named[0];
    if (secondsGiven && !check) {
        SayError(Text(Msg::SecondsWith));
        return wrongUse;
    }
    if (!formatOption.empty() && csvPath.empty()) {
        SayError(Text(Msg::FormatWith, {formatOption}));
        return wrongUse;
    }
    if (append && (csvPath.empty() || csvPath == "-")) {
        SayError(Text(Msg::AppendWith));
        return wrongUse;
    }
    if (!csvPath.empty() && csvPath != "-" && !svgPath.empty() && SamePath(csvPath, svgPath)) {
        SayError(Text(Msg::SamePath, {svgPath}));
        return wrongUse;
    }
    if (!DeviceOption(device, check, &error)) {
        SayError(error);
        return wrongUse;
    }
    if (check)
        return CheckLibrary(library, device, double(seconds));
    PollRequest request;
    request.library = library;
    request.device = device;
    request.interval = interval;
    request.count = count;
    request.csvPath = csvPath;
    request.svgPath = svgPath;
    request.append = append;
    request.csvFormat = csvFormat;
    return PollLibrary(request);
}
