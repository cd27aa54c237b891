#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "driver/build.h"
#include "files.h"
#include "meter/layouts.h"
#include "platform.h"

using std::string;
using std::vector;

namespace {

string ShortUsage() { return Text(Msg::ShortUsage) + ShortScan() + Text(Msg::ShortHint); }

// The decimals of each layout's unit, as the CSV file and the screen write it: "pH 2, mV 0".
string UnitDecimals()
{
    string all;
    for (unsigned i = 0; i < tivrel::MeterLayouts.count; ++i) {
        const tivrel::LineLayout& row = tivrel::MeterLayouts.rows[i];
        all +=
            (all.empty() ? "" : ", ") + string(row.mainLabel) + " " + std::to_string(row.decimals);
    }
    return all;
}

// Says `text` as wrong use; false.
bool Wrong(const string& text, int* status)
{
    SayError(text);
    *status = ExitCode(Status::WrongUse);
    return false;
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

// What the command line has said so far, as it is read.
struct Said {
    Options* o;
    long seconds = 10;
    bool check = false, scan = false, make = false, secondsGiven = false, findFolder = false;
    string formatOption; // --csv-format or --fr, when given
    std::vector<string> named;
};

// An option: its name, whether a value follows it, whether a Windows-style "/name" is taken
// for it, and what it sets. `apply` gives the message of a wrong value, or nothing; null for
// --help.
struct OptionRow {
    const char* name;
    bool valued;
    bool slash;
    string (*apply)(Said* s, const string& value);
};

const OptionRow OptionTable[] = {
    {"--help", false, true, nullptr},
    {"--check", false, true, [](Said* s, const string&) { return s->check = true, string(); }},
    {"--scan", false, true, [](Said* s, const string&) { return s->scan = true, string(); }},
    {"--make-driver", false, true, [](Said* s, const string&) { return s->make = true, string(); }},
    {"--find-folder", false, false,
     [](Said* s, const string&) { return s->findFolder = true, string(); }},
    {"--fr", false, true, // the option of earlier versions
     [](Said* s, const string&) {
         s->o->poll.csvFormat = Lang::French;
         s->formatOption = "--fr";
         return string();
     }},
    {"--append", false, true,
     [](Said* s, const string&) { return s->o->poll.append = true, string(); }},
    {"--interval", true, true,
     [](Said* s, const string& v) {
         return Whole(v, 1, 3600000, &s->o->poll.interval) ? string()
                                                           : Text(Msg::IntervalRange, {v});
     }},
    {"--count", true, true,
     [](Said* s, const string& v) {
         return Whole(v, 0, 1000000000, &s->o->poll.count) ? string()
                                                            : Text(Msg::CountRange, {v});
     }},
    {"--device", true, true,
     [](Said* s, const string& v) { return s->o->poll.device = v.c_str(), string(); }},
    {"--csv", true, true, [](Said* s, const string& v) { return s->o->poll.csvPath = v, string(); }},
    {"--svg", true, true, [](Said* s, const string& v) { return s->o->poll.svgPath = v, string(); }},
    {"--seconds", true, true,
     [](Said* s, const string& v) {
         if (!Whole(v, 1, 3600, &s->seconds))
             return Text(Msg::SecondsRange, {v});
         s->secondsGiven = true;
         return string();
     }},
    {"--lang", true, true, [](Said*, const string&) { return string(); }}, // read first
    {"--csv-format", true, true,
     [](Said* s, const string& v) {
         if (!LanguageOfCode(v, &s->o->poll.csvFormat))
             return Text(Msg::CsvFormatValue, {v, LanguageCodes(", ")});
         s->formatOption = "--csv-format";
         return string();
     }},
};

const OptionRow* OptionNamed(const string& name)
{
    for (const OptionRow& row : OptionTable)
        if (name == row.name)
            return &row;
    return nullptr;
}

// An option written as Windows programs take theirs ("/check"): the option meant, "--check";
// empty for any other word.
string SlashOption(const string& word)
{
    if (word.size() < 2 || word[0] != '/')
        return string();
    string name = "--" + word.substr(1);
    for (char& c : name)
        c = char(tolower((unsigned char)c));
    const OptionRow* row = OptionNamed(name);
    return row != nullptr && row->slash ? name : string();
}

// --lang, before anything is said.
bool ReadLanguage(const vector<string>& args, int* status)
{
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--lang")
            continue;
        Lang lang;
        if (!LanguageOfCode(args[i + 1], &lang))
            return Wrong(Text(Msg::LangValue, {args[i + 1], LanguageCodes(", ")}), status);
        SetLanguage(lang);
    }
    return true;
}

// The words of the command line, each an option of the table, its value, or a name. False
// when one is wrong; true with `*help` for --help.
bool ReadWords(const vector<string>& args, Said* s, bool* help, int* status)
{
    string full, why;
    for (size_t i = 1; i < args.size(); ++i) {
        const string& a = args[i];
        const OptionRow* row = a == "-h" || a == "/?" ? OptionNamed("--help") : OptionNamed(a);
        if (row != nullptr && row->apply == nullptr) {
            *help = true;
            return true;
        }
        if (row != nullptr && row->valued && i + 1 >= args.size())
            return Wrong(Text(Msg::NeedsValue, {a}), status);
        if (row != nullptr) {
            const string wrong = row->apply(s, row->valued ? args[++i] : a);
            if (!wrong.empty())
                return Wrong(wrong, status);
        } else if (a.size() > 1 && a[0] == '-') {
            return Wrong(Text(Msg::UnknownOption, {a}), status);
        } else if (!SlashOption(a).empty() && !LibraryFile(a, &full, &why)) {
            return Wrong(Text(Msg::SlashOption, {a, SlashOption(a)}), status);
        } else {
            s->named.push_back(a);
        }
    }
    return true;
}

// --make-driver COMn [FOLDER].
bool MakeDriverUse(const Said& s, int* status)
{
    Options* o = s.o;
    if (s.check || s.scan)
        return Wrong(Text(Msg::MakeDriverAlone), status);
    if (s.named.empty() || s.named.size() > 2)
        return Wrong(Text(Msg::MakeDriverArgs), status);
    o->makePort = ComNumber(s.named[0]);
    if (o->makePort < PORT_FIRST || o->makePort > PORT_LAST)
        return Wrong(
            Text(Msg::MakeDriverPort, {s.named[0], ComName(PORT_FIRST), ComName(PORT_LAST)}),
            status);
    string error;
    if (o->poll.device != nullptr && !DeviceOption(o->poll.device, true, &error))
        return Wrong(error, status);
    if (s.named.size() == 2 && s.named[1].empty())
        return Wrong(Text(Msg::MakeDriverNoFolder), status);
    if (s.named.size() == 2)
        o->makeFolder = s.named[1];
    o->mode = Mode::MakeDriver;
    return true;
}

// No library named: the double click's guided check, or a use that is wrong.
bool NoLibraryUse(const vector<string>& args, Options* o, int* status)
{
    const PollRequest& poll = o->poll;
    if (args.size() == 1 && OwnConsole()) {
        o->mode = Mode::DoubleClick;
        return true;
    }
    // The file name forgotten: the library taken for it.
    for (const string* given : {&poll.csvPath, &poll.svgPath}) {
        const bool csv = given == &poll.csvPath;
        if (PortOfFileName(given->c_str(), LibraryExtension) != 0) {
            const string option = csv ? "--csv" : "--svg";
            return Wrong(
                Text(Msg::OutputIsLibrary, {option, *given, option, csv ? ".csv" : ".svg", *given}),
                status);
        }
    }
    return Wrong(ShortUsage(), status);
}

// One library: polled, or checked with --check; the options that go with each.
bool LibraryUse(const Said& s, int* status)
{
    PollRequest& poll = s.o->poll;
    poll.library = s.named[0];
    if (s.secondsGiven && !s.check)
        return Wrong(Text(Msg::SecondsWith), status);
    if (!s.formatOption.empty() && poll.csvPath.empty())
        return Wrong(Text(Msg::FormatWith, {s.formatOption}), status);
    // The chart is rewritten whole as the run goes: a file, never standard output.
    if (poll.svgPath == "-")
        return Wrong(Text(Msg::ChartNotOutput), status);
    if (poll.append && (poll.csvPath.empty() || poll.csvPath == "-"))
        return Wrong(Text(Msg::AppendWith), status);
    if (!poll.csvPath.empty() && poll.csvPath != "-" && !poll.svgPath.empty() &&
        SamePath(poll.csvPath, poll.svgPath))
        return Wrong(Text(Msg::SamePath, {poll.svgPath}), status);
    string error;
    if (!DeviceOption(poll.device, s.check, &error))
        return Wrong(error, status);
    s.o->mode = s.check ? Mode::Check : Mode::Poll;
    return true;
}

} // namespace

string Usage()
{
    return Text(Msg::HelpHead) + HelpScan() +
           Text(Msg::HelpMakeDriver, {LibraryExtension, LibraryExtension}) +
           Text(Msg::HelpFindFolder) +
           Text(Msg::HelpOptions, {LibraryExtension, LibraryExtension, LibraryExtension,
                                   UnitDecimals(), LanguageCodes("|")}) +
           HelpDevice() + Text(Msg::HelpTail, {LanguageCodes("|")}) + HelpDeviceStatus() +
           Text(Msg::HelpStatuses);
}

bool ParseOptions(const vector<string>& args, Options* o, int* status)
{
    if (!ReadLanguage(args, status))
        return false;
    Said s;
    s.o = o;
    bool help = false;
    if (!ReadWords(args, &s, &help, status))
        return false;
    if (help) {
        o->mode = Mode::Help;
        return true;
    }
    o->seconds = double(s.seconds);
    if (s.findFolder) {
        if (s.check || s.scan || s.make || !s.named.empty())
            return Wrong(Text(Msg::FindFolderAlone), status);
        o->mode = Mode::FindFolder;
        return true;
    }
    if (s.check && s.scan)
        return Wrong(Text(Msg::CheckOrScan), status);
    if (s.make)
        return MakeDriverUse(s, status);
    if (s.scan) {
        o->scan = s.named;
        o->mode = Mode::Scan;
        return true;
    }
    if (s.named.size() > 1)
        return Wrong(Text(Msg::OneLibrary), status);
    if (s.named.empty())
        return NoLibraryUse(args, o, status);
    return LibraryUse(s, status);
}
