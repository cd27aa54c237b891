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

using TextFn = const char*(TIV_STDCALL*)();
using ValueFn = double(TIV_STDCALL*)(int32_t);
using LabelFn = const char*(TIV_STDCALL*)(int32_t);

struct Driver {
    TextFn titre = nullptr;
    TextFn detail = nullptr;
    ValueFn ead = nullptr;
    LabelFn nea = nullptr;
};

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

} // namespace

int PollLibrary(const PollRequest& r)
{
    const string& library = r.library;
    string full, error;
    if (!LibraryFile(library, &full, &error)) {
        SayError(Text(Msg::CannotRead, {library, error}));
        const string there = LibraryElsewhere(library);
        if (!there.empty())
            SayError(Text(Msg::LibraryInFolder, {there}));
        return ExitCode(Status::LibraryFailed);
    }
    // Read from the library's header, before the system gives a less telling error.
    Msg foreign;
    const unsigned machine = PeMachine(full);
    if (ForeignLibrary(machine, &foreign)) {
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

    // The output files, before the library opens its port, and before the device is put in
    // place of the port on Linux (a file named in /dev then is still the machine's). With the
    // CSV on standard output, the screen lines go to standard error.
    FILE* screen = r.csvPath == "-" ? stderr : stdout;
    Csv csv;
    Output csvOut, svgOut;
    if ((!r.csvPath.empty() && !OpenCsv(r, &csv, &csvOut, screen)) ||
        (!r.svgPath.empty() && !OpenChart(r, &svgOut, screen))) {
        RemoveMade(&csv, csvOut, svgOut);
        return ExitCode(Status::WrongUse);
    }
    if (!PreparePorts(r.device, int(PortOfFileName(full.c_str(), LibraryExtension)), &error)) {
        SayError(error);
        RemoveMade(&csv, csvOut, svgOut);
        return ExitCode(Status::DeviceNotPut);
    }

    void* h = LoadDriver(full, &error);
    if (h == nullptr) {
        SayError(Text(Msg::CannotLoad, {library, error}));
        RemoveMade(&csv, csvOut, svgOut);
        return ExitCode(Status::LibraryFailed);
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
        RemoveMade(&csv, csvOut, svgOut);
        return ExitCode(Status::ExportMissing);
    }

    auto show = [&](const string& text) { Put(screen, text); };
    // A text the library returns; a null pointer reads as no text, said once for each export.
    vector<string> noText;
    auto text = [&](const char* returned, const char* name) {
        if (returned != nullptr)
            return Utf8FromCp1252(returned);
        if (std::find(noText.begin(), noText.end(), name) == noText.end()) {
            noText.push_back(name);
            show(Text(Msg::ReturnsNoText, {library, name}));
        }
        return string();
    };
    const string title = text(d.titre(), "stdtitre");
    const string detail = text(d.detail(), "stddetail");
    const string started = LocalTime();
    show(Text(Msg::ScreenLibrary, {library}));
    show(Text(Msg::ScreenTitle, {title}));
    show(Text(Msg::ScreenDetail, {detail}));
    // Labels are copied at once: each query reuses the library's one text buffer.
    string label0 = text(d.nea(0), "stdnea");
    string label1 = text(d.nea(1), "stdnea");
    if (Placeholder(label0))
        show(Text(Msg::ScreenLabelsNone));
    else
        show(Text(Msg::ScreenLabels, {label0, label1}));
    show(Text(Msg::PollHeader));
    auto csvFailed = [&](long n) {
        csvOut.error = FileError();
        csvOut.failedAt = n;
        show(Text(Msg::CsvFailed, {csvOut.path, csvOut.error, std::to_string(n)}));
        csvOut.failed = true;
        if (csv.f != stdout)
            fclose(csv.f);
        csv.f = nullptr;
    };

    // Poll n comes n intervals after the load: the first one leaves the meter time to send.
    CatchInterrupt();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    ChartPolls polls;
    double chartWritten = 0;
    // The chart rewritten; a failure said when it begins, and the chart's return.
    auto chart = [&](double end, bool running) {
        if (svgOut.path.empty())
            return;
        chartWritten = elapsed();
        const bool ok = WriteWhole(svgOut.held, Chart(title, started, polls, end, running));
        if (!ok && !svgOut.failed) {
            svgOut.error = FileError();
            svgOut.failedAt = polls.count;
            show(Text(Msg::ChartFailed, {svgOut.path, svgOut.error, std::to_string(polls.count)}));
        } else if (ok && svgOut.failed) {
            show(Text(Msg::ChartBack, {svgOut.path}));
        }
        svgOut.failed = !ok;
    };
    const long hintAfter = 5;
    const double planned = double(r.count) * double(r.interval) / 1000.0;
    bool anyReading = false;
    for (long n = 1; r.count == 0 || n <= r.count; ++n) {
        double due = double(n) * double(r.interval) / 1000.0;
        double now = elapsed();
        if (due > now)
            SleepMs(unsigned((due - now) * 1000.0));
        if (Interrupted())
            break;
        Poll p;
        p.t = elapsed();
        p.v0 = d.ead(0);
        p.v1 = d.ead(1);
        p.label0 = text(d.nea(0), "stdnea");
        p.label1 = text(d.nea(1), "stdnea");
        bool none = Placeholder(p.label0);
        // Back to the picture of the load after readings: the driver lost its port.
        const bool lost = none && anyReading;
        anyReading = anyReading || p.v0 != NoValue || p.v1 != NoValue;
        char number[32];
        snprintf(number, sizeof number, "%5ld ", n);
        string row = number + Pad(Localized(Plain(p.t, 2)), 7, true) + " s   ";
        if (none) {
            row += Text(lost ? Msg::PortLostRow : Msg::NoLineYet);
        } else {
            string v0 = Fixed(p.v0, p.label0, false);
            string v1 = Fixed(p.v1, p.label1, true);
            string ch0 = (v0.empty() ? Text(Msg::NoValue) : Localized(v0)) + " " + p.label0;
            string ch1 = p.label1.empty() && v1.empty() ? "-"
                         : v1.empty()                   ? Text(Msg::NoValue)
                                                        : Localized(v1) + " \xC2\xB0"
                                                                          "C";
            row += Pad(ch0, 22) + " " + ch1;
        }
        show(row + "\n");
        if (n == hintAfter && !anyReading) {
            string command = "tivprobe --check" +
                             (r.device ? " --device " + string(r.device) : "") + " " + library;
            show(Text(Msg::NoReadingHint, {std::to_string(hintAfter), command}));
        }
        if (csv.f && !csv.Row({LocalTime(), csv.Number(Plain(p.t, 3)),
                               csv.Number(Fixed(p.v0, p.label0, false)), none ? "" : p.label0,
                               csv.Number(Fixed(p.v1, p.label1, true)), none ? "" : p.label1}))
            csvFailed(n);
        AddPoll(&polls, p);
        const bool last = r.count != 0 && n == r.count;
        if (!last && elapsed() - chartWritten >= ChartEvery)
            chart(planned, true);
    }
    if (Interrupted())
        show(Text(Msg::Stopped, {std::to_string(polls.count)}));
    // The chart's last state: the final count, no reload; after Ctrl-C the time axis ends there.
    const double end = Interrupted() ? (polls.kept.empty() ? 0 : polls.kept.back().t) : planned;
    chart(end, false);
    if (csv.f && csv.f != stdout && fclose(csv.f) != 0 && !csvOut.failed)
        csvFailed(polls.count);
    Unload(h);
    // Where the readings went, whether or not the file is the one the user named; then what
    // is missing, last.
    if (!csvOut.path.empty() && csvOut.path != "-")
        show(Text(Msg::ReadingsIn, {FullPath(csvOut.path)}));
    if (!svgOut.path.empty())
        show(Text(Msg::ChartIn, {FullPath(svgOut.path)}));
    if (csvOut.failed)
        show(Text(Msg::CsvLost, {csvOut.path, std::to_string(csvOut.failedAt), csvOut.error}));
    if (svgOut.failed)
        show(Text(Msg::ChartLost, {svgOut.path, std::to_string(svgOut.failedAt), svgOut.error}));
    return ExitCode(csvOut.failed || svgOut.failed ? Status::WriteFailed : Status::Done);
}
