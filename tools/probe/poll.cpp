// Polling: tivprobe as a small host. It loads the library as the data-acquisition host does,
// shows its title and detail, then polls channels 0 and 1 at a fixed interval from the load
// on, one line a poll; the readings can also go to a CSV file and an SVG chart.
//
// It calls the stdcall forms of the exports (stdtitre, stddetail, stdead, stdnea): on 32-bit
// Windows these are plain __stdcall, unlike the register-convention ea/ead/nea; on 64-bit
// Windows and Linux every form is a plain C function.
//
// Texts come from the library in Windows-1252 and are shown in UTF-8.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chart.h"
#include "files.h"
#include "driver/host_contract.h"
#include "loaded_driver.h"
#include "platform.h"
#include "probe.h"

using tivrel::NoValue;

using std::string;
using std::vector;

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

namespace {

// An output file of the run: its name as given, the one written, and what became of it.
struct Output {
    string given;
    string path;         // written; differs from `given` when that was there already
    string held;         // the chart: `path` for its rewrites (HeldPath)
    bool made = false;   // created by this run (removed when the run does not start)
    bool failed = false; // the last write failed
    long failedAt = 0;   // ... from this poll on
    string error;        // ... for this reason
};

// The CSV file of the run: a new file beside one that is there, or with --append the end of
// the file, in the format its header gives. False with the message said.
bool OpenCsv(const PollRequest& r, Csv* csv, Output* out, FILE* screen)
{
    csv->format = r.csvFormat;
    out->given = out->path = r.csvPath;
    string why = r.csvPath == "-" ? string() : NotAFile(r.csvPath);
    bool header = true;
    if (r.csvPath == "-") {
        csv->f = stdout;
    } else if (why.empty() && r.append) {
        FILE* existing = OpenRegular(r.csvPath, "rb", &why);
        if (existing == nullptr) {
            // Not there yet: made new. (Anything else keeps the reason it did not open.)
            bool existed = false;
            csv->f = CreateNew(r.csvPath, &existed);
            out->made = csv->f != nullptr;
            if (out->made)
                why.clear();
        } else {
            char start[512];
            const string head(start, fread(start, 1, sizeof start, existing));
            // A last line without its line end is ended, so that the first row is a row.
            const bool unended = fseek(existing, -1, SEEK_END) == 0 && fgetc(existing) != '\n';
            fclose(existing);
            if (!head.empty() && !CsvFormatOfHeader(head, &csv->format)) {
                SayError(Text(Msg::AppendUnknown, {r.csvPath}));
                return false;
            }
            header = head.empty();
            if (!header)
                Put(screen, Text(Msg::AppendFormat,
                                 {r.csvPath, string(1, LanguageOf(csv->format).fieldSeparator),
                                  string(1, LanguageOf(csv->format).decimalMark)}));
            csv->f = OpenRegular(r.csvPath, "ab", &why);
            if (csv->f != nullptr && !head.empty() && unended && !Put(csv->f, "\r\n")) {
                SayError(Text(Msg::CannotWrite, {r.csvPath, FileError()}));
                return false;
            }
        }
    }
    if (why.empty() && csv->f == nullptr) {
        csv->f = CreateBeside(r.csvPath, &out->path);
        out->made = csv->f != nullptr;
        if (csv->f != nullptr && out->path != r.csvPath)
            Put(screen, Text(Msg::FileExists, {r.csvPath, out->path}));
        if (csv->f == nullptr)
            why = FileError();
    }
    if (csv->f == nullptr) {
        SayError(Text(Msg::CannotWrite, {r.csvPath, why}));
        return false;
    }
    if (!header)
        return true;
    // A byte order mark in a file where the format's spreadsheets read UTF-8 only so.
    const bool mark = LanguageOf(csv->format).byteOrderMark && csv->f != stdout;
    if ((mark && !Put(csv->f, "\xEF\xBB\xBF")) || !csv->Row(CsvColumns(CurrentLanguage()))) {
        SayError(Text(Msg::CannotWrite, {out->path, FileError()}));
        return false;
    }
    return true;
}

// The chart's file: a new one beside one that is there, holding an empty chart at once so
// that a browser can open it. False with the message said.
bool OpenChart(const PollRequest& r, Output* out, FILE* screen)
{
    out->given = out->path = r.svgPath;
    string why = NotAFile(r.svgPath);
    if (!why.empty()) {
        SayError(Text(Msg::CannotWrite, {r.svgPath, why}));
        return false;
    }
    FILE* reserved = CreateBeside(r.svgPath, &out->path);
    if (reserved == nullptr) {
        SayError(Text(Msg::CannotWrite, {r.svgPath, FileError()}));
        return false;
    }
    fclose(reserved);
    out->made = true;
    out->held = HeldPath(out->path);
    if (out->path != r.svgPath)
        Put(screen, Text(Msg::ChartExists, {r.svgPath, out->path}));
    if (!WriteWhole(out->held, Chart("", LocalTime(), ChartPolls(), 0, true))) {
        SayError(Text(Msg::CannotWrite, {out->path, FileError()}));
        return false;
    }
    return true;
}

// The files a run made, when it does not start after all.
void RemoveMade(Csv* csv, const Output& csvOut, const Output& svgOut)
{
    if (csv->f != nullptr && csv->f != stdout)
        fclose(csv->f);
    csv->f = nullptr;
    for (const Output* o : {&csvOut, &svgOut})
        if (o->made)
            Remove(o->held.empty() ? o->path : o->held);
}

// A chart is rewritten at most this often, and at the end of the run.
constexpr double ChartEvery = 2.0;

// The library's file, read before it is loaded: there, and of this process's bitness. Its full
// name in `full`; otherwise the exit code, with the message said.
int CheckLibraryFile(const string& library, string* full)
{
    string error;
    if (!LibraryFile(library, full, &error)) {
        SayError(Text(Msg::CannotRead, {library, error}));
        const string there = LibraryElsewhere(library);
        if (!there.empty())
            SayError(Text(Msg::LibraryInFolder, {there}));
        return ExitCode(Status::LibraryFailed);
    }
    // Read from the library's header, before the system gives a less telling error.
    Msg foreign;
    const unsigned machine = PeMachine(*full);
    if (!ForeignLibrary(machine, &foreign))
        return -1;
    // Of the other bitness: what the file is for, in the words of --check.
    const int port = int(PortOfFileName(library.c_str(), LibraryExtension));
    const string bits = BitsSentence(machine, port);
    char hex[16];
    snprintf(hex, sizeof hex, "0x%04X", machine);
    if (foreign == Msg::Driver32)
        SayError(Text(foreign, {library, bits, HostArchive}));
    else if (foreign == Msg::Driver64)
        SayError(Text(foreign, {library, bits}));
    else
        SayError(Text(foreign, {library, hex}));
    return ExitCode(foreign == Msg::Driver64 ? Status::Driver64 : Status::LibraryFailed);
}

template <class F>
void Resolve(void* h, const char* name, F* f)
{
    *f = reinterpret_cast<F>(Symbol(h, name));
}

// The exports the probe calls, resolved from a loaded library (`d->handle`). The name of the
// first one missing, or null.
const char* Resolve(LoadedDriver* d)
{
    Resolve(d->handle, "stdtitre", &d->titre);
    Resolve(d->handle, "stddetail", &d->detail);
    Resolve(d->handle, "stdead", &d->ead);
    Resolve(d->handle, "stdnea", &d->nea);
    return !d->titre    ? "stdtitre"
           : !d->detail ? "stddetail"
           : !d->ead    ? "stdead"
           : !d->nea    ? "stdnea"
                        : nullptr;
}

// One run of polls: the loaded library, where its lines and readings go, and the chart's state.
struct Run {
    const PollRequest& r;
    FILE* screen;
    LoadedDriver d;
    Csv csv;
    Output csvOut, svgOut;
    vector<string> noText; // the exports said to return no text
    string title, started;
    ChartPolls polls;
    double chartWritten = 0;
    std::chrono::steady_clock::time_point start;

    Run(const PollRequest& request, FILE* out) : r(request), screen(out) {}
    void Show(const string& text) { Put(screen, text); }
    double Elapsed() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // A text the library returns; a null pointer reads as no text, said once for each export.
    string TextOf(const char* returned, const char* name)
    {
        if (returned != nullptr)
            return Utf8FromCp1252(returned);
        if (std::find(noText.begin(), noText.end(), name) == noText.end()) {
            noText.push_back(name);
            Show(Text(Msg::ReturnsNoText, {r.library, name}));
        }
        return string();
    }
};

// The output files, before the library opens its port, and the device put in place of the
// port on Linux (after them: a file named in /dev then is still the machine's), and the
// library loaded. Its handle, or null with the exit code in `status` and the files removed.
void* OpenAndLoad(Run* run, const string& full, int* status)
{
    const PollRequest& r = run->r;
    string error;
    if ((!r.csvPath.empty() && !OpenCsv(r, &run->csv, &run->csvOut, run->screen)) ||
        (!r.svgPath.empty() && !OpenChart(r, &run->svgOut, run->screen))) {
        RemoveMade(&run->csv, run->csvOut, run->svgOut);
        *status = ExitCode(Status::WrongUse);
        return nullptr;
    }
    if (!PreparePorts(r.device, int(PortOfFileName(full.c_str(), LibraryExtension)), &error)) {
        SayError(error);
        RemoveMade(&run->csv, run->csvOut, run->svgOut);
        *status = ExitCode(Status::DeviceNotPut);
        return nullptr;
    }
    void* h = LoadDriver(full, &error);
    if (h == nullptr) {
        SayError(Text(Msg::CannotLoad, {r.library, error}));
        RemoveMade(&run->csv, run->csvOut, run->svgOut);
        *status = ExitCode(Status::LibraryFailed);
        return nullptr;
    }
    run->d.handle = h;
    if (const char* missing = Resolve(&run->d)) {
        SayError(Text(Msg::NoExport, {r.library, missing}));
        Unload(h);
        RemoveMade(&run->csv, run->csvOut, run->svgOut);
        *status = ExitCode(Status::ExportMissing);
        return nullptr;
    }
    return h;
}

// The library's title, detail and labels on the screen, above the polls' header.
void ShowLibrary(Run* run)
{
    LoadedDriver& d = run->d;
    run->title = run->TextOf(d.titre(), "stdtitre");
    const string detail = run->TextOf(d.detail(), "stddetail");
    run->started = LocalTime();
    run->Show(Text(Msg::ScreenLibrary, {run->r.library}));
    run->Show(Text(Msg::ScreenTitle, {run->title}));
    run->Show(Text(Msg::ScreenDetail, {detail}));
    // Labels are copied at once: each query reuses the library's one text buffer.
    string label0 = run->TextOf(d.nea(0), "stdnea");
    string label1 = run->TextOf(d.nea(1), "stdnea");
    if (Placeholder(label0))
        run->Show(Text(Msg::ScreenLabelsNone));
    else
        run->Show(Text(Msg::ScreenLabels, {label0, label1}));
    run->Show(Text(Msg::PollHeader));
}

// The CSV file failed at poll n: said, and closed.
void CsvFailed(Run* run, long n)
{
    Output& o = run->csvOut;
    o.error = FileError();
    o.failedAt = n;
    run->Show(Text(Msg::CsvFailed, {o.path, o.error, std::to_string(n)}));
    o.failed = true;
    if (run->csv.f != stdout)
        fclose(run->csv.f);
    run->csv.f = nullptr;
}

// The chart rewritten; a failure said when it begins, and the chart's return.
void WriteChart(Run* run, double end, bool running)
{
    Output& o = run->svgOut;
    if (o.path.empty())
        return;
    run->chartWritten = run->Elapsed();
    const bool ok = WriteWhole(o.held, Chart(run->title, run->started, run->polls, end, running));
    if (!ok && !o.failed) {
        o.error = FileError();
        o.failedAt = run->polls.count;
        run->Show(Text(Msg::ChartFailed, {o.path, o.error, std::to_string(run->polls.count)}));
    } else if (ok && o.failed) {
        run->Show(Text(Msg::ChartBack, {o.path}));
    }
    o.failed = !ok;
}

// The screen's line of poll n; `none`: no line from the meter yet, `lost`: none again after
// readings.
string ScreenRow(long n, const Poll& p, bool none, bool lost)
{
    char number[32];
    snprintf(number, sizeof number, "%5ld ", n);
    string row = number + Pad(Localized(Plain(p.t, 2)), 7, true) + " s   ";
    if (none)
        return row + Text(lost ? Msg::PortLostRow : Msg::NoLineYet) + "\n";
    string v0 = Fixed(p.v0, p.label0, false);
    string v1 = Fixed(p.v1, p.label1, true);
    string ch0 = (v0.empty() ? Text(Msg::NoValue) : Localized(v0)) + " " + p.label0;
    string ch1 = p.label1.empty() && v1.empty() ? "-"
                 : v1.empty()                   ? Text(Msg::NoValue)
                                                : Localized(v1) + " \xC2\xB0"
                                                                  "C";
    return row + Pad(ch0, 22) + " " + ch1 + "\n";
}

// Poll n comes n intervals after the load: the first one leaves the meter time to send. Each
// poll goes to the screen, the CSV file and the chart, until the count or Ctrl-C.
void PollLoop(Run* run)
{
    const PollRequest& r = run->r;
    LoadedDriver& d = run->d;
    const long hintAfter = 5;
    const double planned = double(r.count) * double(r.interval) / 1000.0;
    bool anyReading = false;
    for (long n = 1; r.count == 0 || n <= r.count; ++n) {
        double due = double(n) * double(r.interval) / 1000.0;
        double now = run->Elapsed();
        if (due > now)
            SleepMs(unsigned((due - now) * 1000.0));
        if (Interrupted())
            break;
        Poll p;
        p.t = run->Elapsed();
        p.v0 = d.ead(0);
        p.v1 = d.ead(1);
        p.label0 = run->TextOf(d.nea(0), "stdnea");
        p.label1 = run->TextOf(d.nea(1), "stdnea");
        bool none = Placeholder(p.label0);
        // Back to the picture of the load after readings: the driver lost its port.
        const bool lost = none && anyReading;
        anyReading = anyReading || p.v0 != NoValue || p.v1 != NoValue;
        run->Show(ScreenRow(n, p, none, lost));
        if (n == hintAfter && !anyReading) {
            string command = "tivprobe --check" +
                             (r.device ? " --device " + string(r.device) : "") + " " + r.library;
            run->Show(Text(Msg::NoReadingHint, {std::to_string(hintAfter), command}));
        }
        Csv& csv = run->csv;
        if (csv.f && !csv.Row({LocalTime(), csv.Number(Plain(p.t, 3)),
                               csv.Number(Fixed(p.v0, p.label0, false)), none ? "" : p.label0,
                               csv.Number(Fixed(p.v1, p.label1, true)), none ? "" : p.label1}))
            CsvFailed(run, n);
        AddPoll(&run->polls, p);
        const bool last = r.count != 0 && n == r.count;
        if (!last && run->Elapsed() - run->chartWritten >= ChartEvery)
            WriteChart(run, planned, true);
    }
}

// The run's end: the chart's last state, the CSV file closed, and where the readings went,
// whether or not the file is the one the user named; then what is missing, last.
void Finish(Run* run)
{
    const PollRequest& r = run->r;
    if (Interrupted())
        run->Show(Text(Msg::Stopped, {std::to_string(run->polls.count)}));
    // The chart's last state: the final count, no reload; after Ctrl-C the time axis ends there.
    const double planned = double(r.count) * double(r.interval) / 1000.0;
    const vector<Poll>& kept = run->polls.kept;
    const double end = Interrupted() ? (kept.empty() ? 0 : kept.back().t) : planned;
    WriteChart(run, end, false);
    Csv& csv = run->csv;
    if (csv.f && csv.f != stdout && fclose(csv.f) != 0 && !run->csvOut.failed)
        CsvFailed(run, run->polls.count);
}

// What the run's files hold, or lost, after the library is unloaded.
int Report(Run* run)
{
    const Output& csvOut = run->csvOut;
    const Output& svgOut = run->svgOut;
    if (!csvOut.path.empty() && csvOut.path != "-")
        run->Show(Text(Msg::ReadingsIn, {FullPath(csvOut.path)}));
    if (!svgOut.path.empty())
        run->Show(Text(Msg::ChartIn, {FullPath(svgOut.path)}));
    if (csvOut.failed)
        run->Show(Text(Msg::CsvLost, {csvOut.path, std::to_string(csvOut.failedAt), csvOut.error}));
    if (svgOut.failed)
        run->Show(Text(Msg::ChartLost, {svgOut.path, std::to_string(svgOut.failedAt), svgOut.error}));
    return ExitCode(csvOut.failed || svgOut.failed ? Status::WriteFailed : Status::Done);
}

} // namespace

int PollLibrary(const PollRequest& r)
{
    string full;
    const int refused = CheckLibraryFile(r.library, &full);
    if (refused >= 0)
        return refused;
    // With the CSV on standard output, the screen lines go to standard error.
    Run run(r, r.csvPath == "-" ? stderr : stdout);
    int status = 0;
    void* h = OpenAndLoad(&run, full, &status);
    if (h == nullptr)
        return status;
    ShowLibrary(&run);
    CatchInterrupt();
    run.start = std::chrono::steady_clock::now();
    PollLoop(&run);
    Finish(&run);
    Unload(h);
    return Report(&run);
}
