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
           HelpDevice() + Text(Msg::HelpTail);
}

string ShortUsage() { return Text(Msg::ShortUsage) + ShortScan() + Text(Msg::ShortHint); }

// Windows-1252 to UTF-8. 0x80..0x9F hold the code page's own characters (five of them are
// unassigned and come out as U+FFFD); 0xA0..0xFF are the Latin-1 characters of the same value.
string Utf8FromCp1252(const char* text)
{
    static const uint16_t high[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned c = *p;
        if (c >= 0x80 && c < 0xA0)
            c = high[c - 0x80];
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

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

using TextFn = const char*(TIV_STDCALL*)();
using ValueFn = double(TIV_STDCALL*)(int32_t);
using LabelFn = const char*(TIV_STDCALL*)(int32_t);

struct Driver {
    TextFn titre = nullptr;
    TextFn detail = nullptr;
    ValueFn ead = nullptr;
    LabelFn nea = nullptr;
};

// The machine field of a PE image's header; 0 for a file that is not one.
unsigned PeMachine(const string& path)
{
    FILE* f = OpenFile(LibraryPath(path), "rb");
    if (f == nullptr)
        return 0;
    unsigned char head[64], pe[6];
    unsigned machine = 0;
    if (fread(head, 1, sizeof head, f) == sizeof head && head[0] == 'M' && head[1] == 'Z') {
        long at =
            long(head[60]) | long(head[61]) << 8 | long(head[62]) << 16 | long(head[63]) << 24;
        if (at > 0 && fseek(f, at, SEEK_SET) == 0 && fread(pe, 1, sizeof pe, f) == sizeof pe &&
            memcmp(pe, "PE\0\0", 4) == 0)
            machine = pe[4] | unsigned(pe[5]) << 8;
    }
    fclose(f);
    return machine;
}

// `path` itself when it does not exist yet; else the first free name beside it: "run.csv"
// gives "run-2.csv", "run-3.csv"... The file is created, so that nothing else takes the name.
FILE* CreateBeside(const string& path, string* used)
{
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == string::npos || (slash != string::npos && dot < slash))
        dot = path.size();
    for (int n = 1; n < 1000; ++n) {
        *used = n == 1 ? path : path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
        bool existed = false;
        FILE* f = CreateNew(*used, &existed);
        if (f != nullptr || !existed)
            return f;
    }
    return nullptr;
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
        return 1;
    }
    if (named.empty() || named.size() > 2) {
        SayError(Text(Msg::MakeDriverArgs));
        return 1;
    }
    const int number = ComNumber(named[0]);
    if (number < PORT_FIRST || number > PORT_LAST) {
        SayError(Text(Msg::MakeDriverPort, {named[0], ComName(PORT_FIRST), ComName(PORT_LAST)}));
        return 1;
    }
    string error;
    if (device != nullptr && !DeviceOption(device, true, &error)) {
        SayError(error);
        return 1;
    }
    return MakeDriver(number, named.size() == 2 ? named[1] : ".", device, seconds);
}

// A failed write of an output file, said once on the screen.
struct Output {
    string path;
    bool failed = false;
};

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    const vector<string> args = Arguments(argc, argv);
    SetLanguage(UserLanguage());
    // --lang before anything is said.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--lang")
            continue;
        if (args[i + 1] == "fr" || args[i + 1] == "en") {
            SetLanguage(args[i + 1] == "fr" ? Lang::French : Lang::English);
        } else {
            SayError(Text(Msg::LangValue, {args[i + 1]}));
            return 1;
        }
    }
    long interval = 1000, count = 10, seconds = 10;
    string library, csvPath, svgPath;
    const char* device = nullptr;
    bool check = false, scan = false, make = false, french = false, append = false,
         secondsGiven = false;
    vector<string> named;
    for (size_t i = 1; i < args.size(); ++i) {
        const string& a = args[i];
        if (a == "--help" || a == "-h") {
            Say(Usage());
            return 0;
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
        if (a == "--fr") {
            french = true;
            continue;
        }
        if (a == "--append") {
            append = true;
            continue;
        }
        bool valued = a == "--interval" || a == "--count" || a == "--device" || a == "--csv" ||
                      a == "--svg" || a == "--seconds" || a == "--lang";
        if (valued && i + 1 >= args.size()) {
            SayError(Text(Msg::NeedsValue, {a}));
            return 1;
        }
        const string& value = valued ? args[++i] : a;
        if (a == "--interval" && !Whole(value, 1, 3600000, &interval)) {
            SayError(Text(Msg::IntervalRange, {value}));
            return 1;
        } else if (a == "--count" && !Whole(value, 0, 1000000000, &count)) {
            SayError(Text(Msg::CountRange, {value}));
            return 1;
        } else if (a == "--seconds") {
            if (!Whole(value, 1, 3600, &seconds)) {
                SayError(Text(Msg::SecondsRange, {value}));
                return 1;
            }
            secondsGiven = true;
        } else if (a == "--device") {
            device = value.c_str();
        } else if (a == "--csv") {
            csvPath = value;
        } else if (a == "--svg") {
            svgPath = value;
        } else if (!valued && a.size() > 1 && a[0] == '-') {
            SayError(Text(Msg::UnknownOption, {a}));
            return 1;
        } else if (!valued) {
            named.push_back(a);
        }
    }
    if (check && scan) {
        SayError(Text(Msg::CheckOrScan));
        return 1;
    }
    if (make)
        return MakeDriverMode(named, device, double(seconds), check || scan);
    string error;
    if (scan) {
        vector<PortInfo> ports;
        if (!PortsToScan(named, &ports, &error)) {
            SayError(error);
            return 1;
        }
        return Scan(ports, double(seconds));
    }
    if (named.size() > 1) {
        SayError(Text(Msg::OneLibrary));
        return 1;
    }
    if (named.empty()) {
        if (args.size() == 1 && OwnConsole())
            return Guided();
        SayError(ShortUsage());
        return 1;
    }
    library = named[0];
    if (secondsGiven && !check) {
        SayError(Text(Msg::SecondsWith));
        return 1;
    }
    if (french && csvPath.empty()) {
        SayError(Text(Msg::FrWith));
        return 1;
    }
    if (append && (csvPath.empty() || csvPath == "-")) {
        SayError(Text(Msg::AppendWith));
        return 1;
    }
    if (!csvPath.empty() && csvPath != "-" && !svgPath.empty() && SamePath(csvPath, svgPath)) {
        SayError(Text(Msg::SamePath, {svgPath}));
        return 1;
    }
    if (!DeviceOption(device, check, &error)) {
        SayError(error);
        return 1;
    }
    if (check)
        return CheckLibrary(library, device, double(seconds));
    if (!PreparePorts(device, int(PortOfFileName(library.c_str(), LibraryExtension)), &error)) {
        SayError(error);
        return 4;
    }
    // Read from the library's header, before the system gives a less telling error.
    Msg foreign;
    if (ForeignLibrary(PeMachine(library), &foreign)) {
        SayError(Text(foreign, {library}));
        return 2;
    }

    // The output files, before the library opens its port. With the CSV on standard output,
    // the screen lines go to standard error.
    Csv csv;
    csv.french = french;
    FILE* screen = csvPath == "-" ? stderr : stdout;
    Output csvOut, svgOut;
    bool header = true;
    if (csvPath == "-") {
        csv.f = stdout;
    } else if (!csvPath.empty()) {
        if (append) {
            csv.f = OpenFile(csvPath, "ab");
            header = csv.f != nullptr && fseek(csv.f, 0, SEEK_END) == 0 && ftell(csv.f) == 0;
            csvOut.path = csvPath;
        } else {
            csv.f = CreateBeside(csvPath, &csvOut.path);
            if (csv.f != nullptr && csvOut.path != csvPath)
                Put(screen, Text(Msg::FileExists, {csvPath, csvOut.path}));
        }
        if (csv.f == nullptr) {
            SayError(Text(Msg::CannotWrite, {csvPath, FileError()}));
            return 1;
        }
        // A byte order mark, so that a French spreadsheet reads the degree sign as UTF-8.
        if (french && header && !Put(csv.f, "\xEF\xBB\xBF")) {
            SayError(Text(Msg::CannotWrite, {csvOut.path, FileError()}));
            return 1;
        }
    }
    if (!svgPath.empty()) {
        FILE* reserved = CreateBeside(svgPath, &svgOut.path);
        if (reserved != nullptr)
            fclose(reserved);
        if (reserved != nullptr && svgOut.path != svgPath)
            Put(screen, Text(Msg::ChartExists, {svgPath, svgOut.path}));
        if (reserved == nullptr || !WriteWhole(svgOut.path, Chart("", LocalTime(), {}, 0, true))) {
            SayError(Text(Msg::CannotWrite, {reserved ? svgOut.path : svgPath, FileError()}));
            if (reserved != nullptr)
                Remove(svgOut.path);
            return 1;
        }
    }

    void* h = Load(library, &error);
    if (h == nullptr) {
        SayError(Text(Msg::CannotLoad, {library, error}));
        return 2;
    }
    Driver d;
    d.titre = reinterpret_cast<TextFn>(Symbol(h, "stdtitre"));
    d.detail = reinterpret_cast<TextFn>(Symbol(h, "stddetail"));
    d.ead = reinterpret_cast<ValueFn>(Symbol(h, "stdead"));
    d.nea = reinterpret_cast<LabelFn>(Symbol(h, "stdnea"));
    const char* missing = !d.titre    ? "stdtitre"
                          : !d.detail ? "stddetail"
                          : !d.ead    ? "stdead"
                          : !d.nea    ? "stdnea"
                                      : nullptr;
    if (missing != nullptr) {
        SayError(Text(Msg::NoExport, {library, missing}));
        Unload(h);
        return 3;
    }

    auto show = [&](const string& text) { Put(screen, text); };
    const string title = Utf8FromCp1252(d.titre());
    const string started = LocalTime();
    show(Text(Msg::ScreenLibrary, {library}));
    show(Text(Msg::ScreenTitle, {title}));
    show(Text(Msg::ScreenDetail, {Utf8FromCp1252(d.detail())}));
    // Labels are copied at once: each query reuses the library's one text buffer.
    string label0 = Utf8FromCp1252(d.nea(0));
    string label1 = Utf8FromCp1252(d.nea(1));
    if (Placeholder(label0))
        show(Text(Msg::ScreenLabelsNone));
    else
        show(Text(Msg::ScreenLabels, {label0, label1}));
    show(Text(Msg::PollHeader));
    auto csvFailed = [&](long n) {
        show(Text(Msg::CsvFailed,
                  {csvOut.path.empty() ? "-" : csvOut.path, FileError(), std::to_string(n)}));
        csvOut.failed = true;
        if (csv.f != stdout)
            fclose(csv.f);
        csv.f = nullptr;
    };
    if (csv.f && header) {
        vector<string> names;
        string all = Text(Msg::CsvHeader);
        for (size_t at = 0, bar; at <= all.size(); at = bar + 1) {
            bar = all.find('|', at);
            bar = bar == string::npos ? all.size() : bar;
            names.push_back(all.substr(at, bar - at));
        }
        if (!csv.Row(names))
            csvFailed(1);
    }
    bool chartSaid = false;
    auto chart = [&](const vector<Poll>& polls, double end, bool running) {
        if (svgOut.path.empty() ||
            WriteWhole(svgOut.path, Chart(title, started, polls, end, running)))
            return;
        if (!chartSaid)
            show(Text(Msg::ChartFailed, {svgOut.path, FileError(), std::to_string(polls.size())}));
        chartSaid = svgOut.failed = true;
    };

    // Poll n comes n intervals after the load: the first one leaves the meter time to send.
    CatchInterrupt();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const long hintAfter = 5;
    const double planned = double(count) * double(interval) / 1000.0;
    bool anyReading = false;
    vector<Poll> polls;
    for (long n = 1; count == 0 || n <= count; ++n) {
        double due = double(n) * double(interval) / 1000.0;
        double now = elapsed();
        if (due > now)
            SleepMs(unsigned((due - now) * 1000.0));
        if (Interrupted())
            break;
        Poll p;
        p.t = elapsed();
        p.v0 = d.ead(0);
        p.v1 = d.ead(1);
        p.label0 = Utf8FromCp1252(d.nea(0));
        p.label1 = Utf8FromCp1252(d.nea(1));
        bool none = Placeholder(p.label0);
        // Back to the picture of the load after readings: the driver lost its port.
        const bool lost = none && anyReading;
        anyReading = anyReading || p.v0 != -777.0 || p.v1 != -777.0;
        char number[32];
        snprintf(number, sizeof number, "%5ld ", n);
        string row = number + Localized(Format("%7.2f", p.t)) + " s   ";
        if (none) {
            row += Text(lost ? Msg::PortLostRow : Msg::NoLineYet);
        } else {
            string v0 = Fixed(p.v0, p.label0, false);
            string v1 = Fixed(p.v1, p.label1, true);
            string ch0 = (v0.empty() ? Text(Msg::NoValue) : Localized(v0)) + " " + p.label0;
            string ch1 = p.label1.empty() && v1.empty() ? "-"
                         : v1.empty()                   ? Text(Msg::NoValue)
                                                        : v1 + " \xC2\xB0"
                                                               "C";
            row += Pad(ch0, 22) + " " + ch1;
        }
        show(row + "\n");
        if (n == hintAfter && !anyReading) {
            string command =
                "tivprobe --check" + (device ? " --device " + string(device) : "") + " " + library;
            show(Text(Msg::NoReadingHint, {std::to_string(hintAfter), command}));
        }
        if (csv.f && !csv.Row({LocalTime(), csv.Number(Format("%.3f", p.t)),
                               csv.Number(Fixed(p.v0, p.label0, false)), none ? "" : p.label0,
                               csv.Number(Fixed(p.v1, p.label1, true)), none ? "" : p.label1}))
            csvFailed(n);
        polls.push_back(p);
        chart(polls, planned, count == 0 || n < count);
    }
    if (Interrupted()) {
        show(Text(Msg::Stopped, {std::to_string(polls.size())}));
        // The chart's last state: the final count, no reload, the time axis ending here.
        chart(polls, polls.empty() ? 0 : polls.back().t, false);
    }
    if (csv.f && csv.f != stdout && fclose(csv.f) != 0 && !csvOut.failed)
        csvFailed(long(polls.size()));
    Unload(h);
    return csvOut.failed || svgOut.failed ? 11 : 0;
}
