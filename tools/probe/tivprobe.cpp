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
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "probe.h"

namespace {

using std::string;
using std::vector;

// The text of --help, with the lines of this platform.
string Usage()
{
    string s =
    "usage: tivprobe [options] LIBRARY          poll the library and show its readings\n"
    "       tivprobe --check [--seconds N] LIBRARY\n"
    "                                           check the port the library uses, and say why\n"
    "                                           there is no value\n";
    if (Windows)
        s +=
    "       tivprobe --scan [--seconds N]       check every COM port of this computer, and\n"
    "                                           say where the meter is\n";
    else
        s +=
    "       tivprobe --scan [--seconds N] DEVICE...\n"
    "                                           check the devices named (no other is opened),\n"
    "                                           and say where the meter is\n";
    s +=
    "\n"
    "Polling loads a tivrel driver library (tivrel1 to tivrel9, .dll or .so), shows its title,\n"
    "detail and channel labels, then polls channel 0 (pH or mV) and channel 1 (temperature).\n"
    "\n"
    "  --interval MS  time between polls, the first one an interval after the load\n"
    "                 (default 1000)\n"
    "  --count N      number of polls (default 10; 0 polls until interrupted)\n"
    "  --csv FILE     also write each poll to FILE as CSV ('-': standard output): date and\n"
    "                 time, seconds since the load, channel 0 and its label, channel 1 and\n"
    "                 its label; pH with 2 decimals, mV with none, temperature with 1; an\n"
    "                 empty field where there is no value\n"
    "  --fr           CSV for French spreadsheets: ';' between fields and a decimal comma\n"
    "  --svg FILE     draw the run in FILE (an SVG image, rewritten after each poll: open it\n"
    "                 in a web browser to watch the run grow)\n";
    if (!Windows)
        s +=
    "  --device PATH  the serial device that stands in for the library's port (required on\n"
    "                 Linux): in a private mount namespace of this process, PATH is put in\n"
    "                 place of /dev/ttyS0 and /dev/ttyS1 (COM1 and COM2), so the library opens\n"
    "                 PATH whichever port it is built for. Needs root or user namespaces.\n"
    "                 With --check, the device to check.\n";
    s +=
    "  --seconds N    --check and --scan: how long to listen to a port (default 10)\n"
    "  --help         this text\n"
    "\n"
    "--check works before the library is loaded, and in this order: it opens the port as the\n"
    "driver does (exclusive; 4800 baud, 8 data bits, no parity, 1 stop bit), listens, and when\n"
    "bytes arrive that are not the meter's text it tries the common settings (1200 to 19200\n"
    "baud; 8N1, 7E1, 7O1) a few seconds each, to name the meter's own. It reads the lines\n"
    "with the driver's own code, and judges whole lines only: when the time is up with only\n"
    "part of a line, it listens on, as long again, for a whole one.\n"
    "\n"
    "A reading of -777 is the library's 'no value': no line from the meter yet, no meter, or\n"
    "a port that could not be opened; --check tells which.\n"
    "\n"
    "Exit status:\n"
    "  0  polling: done; --check, --scan: the meter's lines were read, with their value\n"
    "  1  wrong use (see above)\n"
    "  2  the library could not be loaded (or, with --check, read)\n"
    "  3  the library lacks an export: not a tivrel driver library\n"
    "  4  Linux: the device could not be put in place of the port\n"
    "  5  the port does not exist or is not a serial device\n"
    "  6  the port is busy (another program has it) or access is denied\n"
    "  7  nothing was received, or only part of a line\n"
    "  8  bytes that are not the meter's text: other serial settings (named when found)\n"
    "  9  text lines in another layout than the meter's\n"
    " 10  lines in the meter's layout whose value the driver cannot read (one is shown)\n"
    "With --scan the status is 0 when the meter was found on a port, else the most telling\n"
    "verdict of the ports (10, 8, 9, 7, 6, then 5).\n";
    return s;
}

// Windows-1252 to UTF-8. 0x80..0x9F hold the code page's own characters (five of them are
// unassigned and come out as U+FFFD); 0xA0..0xFF are the Latin-1 characters of the same value.
string Utf8FromCp1252(const char* text)
{
    static const uint16_t high[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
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

bool Whole(const char* text, long min, long* out)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < min)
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

// A double click on Windows: scan every port, check each tivrel library beside the program,
// say what to do, and keep the window open until Enter.
int Guided()
{
    printf("tivprobe: looking for the meter. This takes a minute or two.\n\n");
    int status = Scan(ListPorts(), 10);
    string folder;
    vector<string> libraries = LibrariesBeside(&folder);
    std::sort(libraries.begin(), libraries.end());
    for (const string& library : libraries) {
        printf("\n== %s\n", library.c_str());
        CheckLibrary(folder + "\\" + library, nullptr, 10);
    }
    printf("\nTo use the meter: close this window, copy the library named above into the "
           "acquisition program's driver folder, and choose it there.\n"
           "Press Enter to close this window.\n");
    getchar();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    SetUpConsole();
    setvbuf(stdout, nullptr, _IONBF, 0);
    long interval = 1000, count = 10, seconds = 10;
    const char* library = nullptr;
    const char* device = nullptr;
    const char* csvPath = nullptr;
    const char* svgPath = nullptr;
    bool check = false, scan = false, french = false, secondsGiven = false;
    vector<string> named;
    for (int i = 1; i < argc; ++i) {
        string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(Usage().c_str(), stdout);
            return 0;
        }
        if (a == "--check") { check = true; continue; }
        if (a == "--scan") { scan = true; continue; }
        if (a == "--fr") { french = true; continue; }
        bool valued = a == "--interval" || a == "--count" || a == "--device" || a == "--csv" ||
                      a == "--svg" || a == "--seconds";
        if (valued && i + 1 >= argc) {
            fprintf(stderr, "tivprobe: %s needs a value\n", a.c_str());
            return 1;
        }
        if (a == "--interval" || a == "--count" || a == "--seconds") {
            long* target = a == "--interval" ? &interval : a == "--count" ? &count : &seconds;
            if (!Whole(argv[++i], a == "--count" ? 0 : 1, target)) {
                fprintf(stderr, "tivprobe: %s: not a valid number: %s\n", a.c_str(), argv[i]);
                return 1;
            }
            secondsGiven = secondsGiven || a == "--seconds";
        } else if (a == "--device") {
            device = argv[++i];
        } else if (a == "--csv") {
            csvPath = argv[++i];
        } else if (a == "--svg") {
            svgPath = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "tivprobe: unknown option %s (see --help)\n", a.c_str());
            return 1;
        } else {
            named.push_back(a);
        }
    }
    if (check && scan) {
        fprintf(stderr, "tivprobe: --check or --scan, not both (see --help)\n");
        return 1;
    }
    if (scan) {
        if (Windows) {
            if (!named.empty()) {
                fprintf(stderr, "tivprobe: --scan checks every COM port by itself: name no library or port\n");
                return 1;
            }
            return Scan(ListPorts(), double(seconds));
        }
        if (named.empty()) {
            fprintf(stderr, "tivprobe: --scan checks only the devices you name: give one or more "
                            "(e.g. /dev/ttyUSB0); none is opened by itself\n");
            return 1;
        }
        vector<PortInfo> ports;
        for (const string& n : named) {
            PortInfo p;
            p.name = n;
            ports.push_back(p);
        }
        return Scan(ports, double(seconds));
    }
    if (named.size() > 1) {
        fprintf(stderr, "tivprobe: one library at a time (see --help)\n");
        return 1;
    }
    if (!named.empty())
        library = named[0].c_str();
    if (library == nullptr) {
        if (argc == 1 && OwnConsole())
            return Guided();
        fputs(Usage().c_str(), stderr);
        return 1;
    }
    if (secondsGiven && !check) {
        fprintf(stderr, "tivprobe: --seconds goes with --check or --scan\n");
        return 1;
    }
    if (french && csvPath == nullptr) {
        fprintf(stderr, "tivprobe: --fr goes with --csv\n");
        return 1;
    }

    string error;
    if (Windows && device != nullptr) {
        fprintf(stderr, "tivprobe: --device is for Linux; on Windows the library opens its own COM port\n");
        return 1;
    }
    if (!Windows && device == nullptr) {
        if (check)
            fprintf(stderr, "tivprobe: give --device PATH: the serial device to check (no "
                            "device is opened by itself)\n");
        else
            fprintf(stderr, "tivprobe: give --device PATH: the serial device for the library "
                            "to use in place of its port (see --help)\n");
        return 1;
    }
    if (check)
        return CheckLibrary(library, device, double(seconds));
    if (!Windows && !PutDeviceInPlace(device, &error)) {
        fprintf(stderr, "tivprobe: %s\n", error.c_str());
        return 4;
    }

    // The output files, before the library opens its port.
    Csv csv;
    csv.french = french;
    if (csvPath != nullptr) {
        csv.f = strcmp(csvPath, "-") == 0 ? stdout : fopen(csvPath, "wb");
        if (csv.f == nullptr) {
            fprintf(stderr, "tivprobe: cannot write %s: %s\n", csvPath, strerror(errno));
            return 1;
        }
        // A byte order mark, so that a French spreadsheet reads the degree sign as UTF-8.
        if (french && csv.f != stdout)
            fputs("\xEF\xBB\xBF", csv.f);
    }
    if (svgPath != nullptr && !WriteWhole(svgPath, Chart("", LocalTime(), {}, 0, true))) {
        fprintf(stderr, "tivprobe: cannot write %s: %s\n", svgPath, strerror(errno));
        return 1;
    }

    void* h = Load(library, &error);
    if (h == nullptr) {
        fprintf(stderr, "tivprobe: cannot load %s: %s\n", library, error.c_str());
        return 2;
    }
    Driver d;
    d.titre = reinterpret_cast<TextFn>(Symbol(h, "stdtitre"));
    d.detail = reinterpret_cast<TextFn>(Symbol(h, "stddetail"));
    d.ead = reinterpret_cast<ValueFn>(Symbol(h, "stdead"));
    d.nea = reinterpret_cast<LabelFn>(Symbol(h, "stdnea"));
    const char* missing = !d.titre ? "stdtitre" : !d.detail ? "stddetail" : !d.ead ? "stdead"
                        : !d.nea ? "stdnea" : nullptr;
    if (missing != nullptr) {
        fprintf(stderr, "tivprobe: %s has no export named %s: not a tivrel driver library?\n",
                library, missing);
        Unload(h);
        return 3;
    }

    // With the CSV on standard output, the screen lines go to standard error.
    FILE* screen = csv.f == stdout ? stderr : stdout;
    const string title = Utf8FromCp1252(d.titre());
    const string started = LocalTime();
    fprintf(screen, "library    %s\n", library);
    fprintf(screen, "titre      %s\n", title.c_str());
    fprintf(screen, "detail     %s\n", Utf8FromCp1252(d.detail()).c_str());
    // Labels are copied at once: each query reuses the library's one text buffer.
    string label0 = Utf8FromCp1252(d.nea(0));
    string label1 = Utf8FromCp1252(d.nea(1));
    if (Placeholder(label0))
        fprintf(screen, "labels     no line from the meter yet\n");
    else
        fprintf(screen, "labels     channel 0 \"%s\", channel 1 \"%s\"\n", label0.c_str(), label1.c_str());
    fprintf(screen, "%5s %9s   %-22s %s\n", "poll", "time", "channel 0", "channel 1");
    if (csv.f)
        csv.Row({"time", "seconds", "channel 0", "label 0", "channel 1", "label 1"});

    // Poll n comes n intervals after the load: the first one leaves the meter time to send.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const long hintAfter = 5;
    bool anyReading = false;
    vector<Poll> polls;
    for (long n = 1; count == 0 || n <= count; ++n) {
        double due = double(n) * double(interval) / 1000.0;
        double now = elapsed();
        if (due > now)
            SleepMs(unsigned((due - now) * 1000.0));
        Poll p;
        p.t = elapsed();
        p.v0 = d.ead(0);
        p.v1 = d.ead(1);
        p.label0 = Utf8FromCp1252(d.nea(0));
        p.label1 = Utf8FromCp1252(d.nea(1));
        bool none = Placeholder(p.label0);
        anyReading = anyReading || p.v0 != -777.0 || p.v1 != -777.0;
        if (none) {
            fprintf(screen, "%5ld %7.2f s   no line from the meter yet\n", n, p.t);
        } else {
            string v0 = Fixed(p.v0, p.label0, false);
            string v1 = Fixed(p.v1, p.label1, true);
            string ch0 = (v0.empty() ? "no value" : v0) + " " + p.label0;
            string ch1 = p.label1.empty() && v1.empty() ? "-"
                       : (v1.empty() ? "no value" : v1) + " " + p.label1;
            // The width counts bytes; the labels are short and ASCII but for the degree sign.
            fprintf(screen, "%5ld %7.2f s   %-22s %s\n", n, p.t, ch0.c_str(), ch1.c_str());
        }
        if (n == hintAfter && !anyReading)
            fprintf(screen, "      no reading after %ld polls: run  tivprobe --check%s%s %s  to find "
                            "out why\n", hintAfter, device ? " --device " : "", device ? device : "",
                    library);
        if (csv.f) {
            csv.Row({LocalTime(), csv.Number(Format("%.3f", p.t)),
                     csv.Number(Fixed(p.v0, p.label0, false)), none ? "" : p.label0,
                     csv.Number(Fixed(p.v1, p.label1, true)), none ? "" : p.label1});
        }
        polls.push_back(p);
        if (svgPath != nullptr) {
            bool last = count != 0 && n == count;
            double planned = double(count) * double(interval) / 1000.0;
            WriteWhole(svgPath, Chart(title, started, polls, planned, !last));
        }
    }
    if (csv.f && csv.f != stdout)
        fclose(csv.f);
    Unload(h);
    return 0;
}
