// What the parts of tivprobe share: the check and the scan (verdict.cpp), polling
// (poll.cpp), the readings on screen and in CSV (readings.cpp), and the screen output. The
// chart is chart.h, the files files.h.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "messages.h"
#include "meter/meter.h"
#include "platform.h"

// The COM port that the library at `path` opens: the one its file name gives (tivrel12.dll),
// else its build's own as its version resource says. False, with the message, when the file
// cannot be read or says no port. The file's full name in `full` when it can be read.
bool LibraryPort(const std::string& library, int* number, std::string* error,
                 std::string* full = nullptr);

// Text on the screen; errors on standard error.
inline void Say(const std::string& text) { Put(stdout, text); }
inline void SayError(const std::string& text) { Put(stderr, text); }

// The columns `text` takes on a console: a UTF-8 character counts once.
size_t Columns(const std::string& text);
// `text` followed (or, `before`, preceded) by spaces up to `width` characters (a UTF-8
// character counts once).
std::string Pad(const std::string& text, size_t width, bool before = false);

// ---- the check and the scan; each returns the exit status ----

struct PortVerdict {
    PortInfo port;
    Verdict verdict;
    std::string settings; // the meter's own settings, when other ones were found
    bool partial = false; // nothing but part of a line arrived
    std::string reading;  // Found: the last reading ("pH 7.01 at 25 °C")
};

// "4800 baud, 8N1"
std::string SettingsName(Settings s);
// --check LIBRARY: `device` is the port on Linux, unused on Windows.
int CheckLibrary(const std::string& library, const char* device, double seconds);
// --scan: the verdict for each port, and where the meter is; each port's verdict in
// `verdicts` when given. Without `detail` (the double click), only a line a port while it
// listens: the caller says the result.
int Scan(const std::vector<PortInfo>& ports, double seconds,
         std::vector<PortVerdict>* verdicts = nullptr, bool detail = true);
// Whether the meter is on the port: its lines read, or read but not their value, or came at
// other settings.
bool MeterThere(const PortVerdict& pv);
// A port's line of the --scan summary: its name and its verdict's words.
std::string PortSummary(const PortVerdict& pv);

// ---- the driver file of a port (driver_file.cpp) ----

// The library beside this program (or in its COM3-COM9 folder) that opens COM`number`, as a
// path relative to the program's folder; empty when there is none.
std::string LibraryBesideFor(int number);
// What to use once the meter is found on `port`: the library beside this program that opens
// it, else the one to make (Windows); --device (Linux).
std::string Choice(const PortInfo& port);
// --make-driver: makes tivrelN (a copy of tivrel1 beside this program) for COM`number` in
// `folder`, never over an existing file, and checks it as --check does. The exit status.
int MakeDriver(int number, const std::string& folder, const char* device, double seconds);
// The double click: the driver files beside this program and the port each one opens; the
// offer to make the driver of a port that none opens.
void ListLibraries(const std::string& folder, const std::vector<std::string>& libraries);
// The offer to make the driver of a port that no file beside this program opens: the path of
// the file made, or empty; *notMade set when the driver was to be made and was not.
std::string OfferDriver(const PortInfo& port, bool* notMade);
// Whether the answer to a yes/no question is yes: y, yes, o or oui in any case, spaces
// aside; anything else, Enter alone too, is no.
bool YesAnswer(const std::string& answer);

// ---- a driver file's bitness, the acquisition program's driver folder (driver_file.cpp) ----

// The name of the host's release archive, whose drivers are 32-bit.
extern const char HostArchive[];
// The machine field of a PE image's header, read from the file alone (never loaded); 0 for a
// file that is not one, as a Linux library.
unsigned PeMachine(const std::string& path);
constexpr unsigned MachineI386 = 0x14C, MachineAmd64 = 0x8664;
// What a driver file of PE machine `machine` is for: "32-bit, for the acquisition program", or
// for a 64-bit one that the acquisition program cannot load it, and the file of COM`port` to
// take instead. Empty for a file that is not a PE image.
std::string BitsSentence(unsigned machine, int port);
// The same after "   name:", on a line of its own or on lines of their own below it; empty
// for a file that is not a PE image.
std::string BitsLine(const std::string& name, unsigned machine, int port);
// For a file named with one extension too many that gives the port (tivrel12.dll.dll): that
// Windows hides the extension, and the name to give it. Empty for any other name.
std::string HiddenExtensionOf(const std::string& name);
// For a library that is not there: the files of its name with one more extension.
std::string HiddenExtensionsFor(const std::string& library);
// The double click, once the meter is found on COM`number` and `library` (a path) is its
// driver file: the acquisition program's driver folders, with the offer to copy it into each
// one that this user can write, and what to do otherwise.
void PlaceDriver(int number, const std::string& library);
// --find-folder: the acquisition program's driver folders. The exit status.
int FindFolder();
// A yes/no question's answer, read from the whole line (YesAnswer).
bool Yes();
// Makes the file `path` with `bytes`, never over another file. False with the reason (*existed
// when a file was there).
bool WriteNew(const std::string& path, const std::string& bytes, bool* existed,
              std::string* error);
// Windows-1252 to UTF-8: the library's own texts on the screen.
std::string Utf8FromCp1252(const char* text);

// ---- readings ----

// The library's labels before any line: all 'x'.
bool Placeholder(const std::string& label);
// The value in the decimals of its unit's row, with a decimal point ("" for no value), the
// temperature 0 (the library reads whole degrees); written short when very long (Plain).
std::string Fixed(double v, const std::string& label, bool temperature);
// A reading in the words of its row: "pH 7.01 at 25 °C", "-123 mV"; empty for a line of no row.
std::string ReadingText(const tivrel::Reading& r,
                        const tivrel::LineLayouts& layouts = tivrel::MeterLayouts);
// A number written with a decimal point, in the current language's decimal mark.
std::string Localized(const std::string& number);
std::string LocalTime();

// The CSV file of a run, in the format of a language's spreadsheets: its field separator and
// decimal mark (',' and '.' in English, ';' and ',' in French).
struct Csv {
    FILE* f = nullptr;
    Lang format = Lang::English;

    std::string Number(const std::string& text) const;
    // False when the row could not be written whole.
    bool Row(const std::vector<std::string>& fields);
};

// The column names of the CSV file in a language.
std::vector<std::string> CsvColumns(Lang lang);
// The format of a CSV file from its first bytes: the header row that tivprobe writes, in any
// language's column names and format. False for any other start.
bool CsvFormatOfHeader(const std::string& start, Lang* format);

// ---- polling ----

struct PollRequest {
    std::string library;          // as the user named it
    const char* device = nullptr; // Linux: the device in place of the library's port
    long interval = 1000;         // ms
    long count = 10;              // 0: until Ctrl-C
    std::string csvPath;          // "-": standard output
    std::string svgPath;
    bool append = false;
    Lang csvFormat = Lang::English;
};

// Loads the library and polls it, with its CSV file and chart; returns the exit status.
int PollLibrary(const PollRequest& request);
