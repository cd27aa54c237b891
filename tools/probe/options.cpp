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

// An option written as Windows programs take theirs ("/check"): the option meant, "--check";
// empty for any other word.
string SlashOption(const string& word)
{
    static const char* const options[] = {"check",  "scan",   "help",       "interval",   "count",
                                          "device", "csv",    "svg",        "seconds",    "lang",
                                          "fr",     "append", "csv-format", "make-driver"};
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
    // --lang before anything is said.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--lang")
            continue;
        Lang lang;
        if (!LanguageOfCode(args[i + 1], &lang))
            return Wrong(Text(Msg::LangValue, {args[i + 1], LanguageCodes(", ")}), status);
        SetLanguage(lang);
    }
    PollRequest& poll = o->poll;
    long seconds = 10;
    bool check = false, scan = false, make = false, secondsGiven = false;
    bool findFolder = false;
    string formatOption; // --csv-format or --fr, when given
    string full, why;
    vector<string> named;
    for (size_t i = 1; i < args.size(); ++i) {
        const string& a = args[i];
        if (a == "--help" || a == "-h" || a == "/?") {
            o->mode = Mode::Help;
            return true;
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
        if (a == "--find-folder") {
            findFolder = true;
            continue;
        }
        if (a == "--fr") { // the option of earlier versions
            poll.csvFormat = Lang::French;
            formatOption = a;
            continue;
        }
        if (a == "--append") {
            poll.append = true;
            continue;
        }
        bool valued = a == "--interval" || a == "--count" || a == "--device" || a == "--csv" ||
                      a == "--svg" || a == "--seconds" || a == "--lang" || a == "--csv-format";
        if (valued && i + 1 >= args.size())
            return Wrong(Text(Msg::NeedsValue, {a}), status);
        const string& value = valued ? args[++i] : a;
        if (a == "--interval" && !Whole(value, 1, 3600000, &poll.interval))
            return Wrong(Text(Msg::IntervalRange, {value}), status);
        else if (a == "--count" && !Whole(value, 0, 1000000000, &poll.count))
            return Wrong(Text(Msg::CountRange, {value}), status);
        else if (a == "--seconds") {
            if (!Whole(value, 1, 3600, &seconds))
                return Wrong(Text(Msg::SecondsRange, {value}), status);
            secondsGiven = true;
        } else if (a == "--device") {
            poll.device = value.c_str();
        } else if (a == "--csv") {
            poll.csvPath = value;
        } else if (a == "--svg") {
            poll.svgPath = value;
        } else if (a == "--csv-format") {
            if (!LanguageOfCode(value, &poll.csvFormat))
                return Wrong(Text(Msg::CsvFormatValue, {value, LanguageCodes(", ")}), status);
            formatOption = a;
        } else if (!valued && a.size() > 1 && a[0] == '-')
            return Wrong(Text(Msg::UnknownOption, {a}), status);
        else if (!valued && !SlashOption(a).empty() && !LibraryFile(a, &full, &why))
            return Wrong(Text(Msg::SlashOption, {a, SlashOption(a)}), status);
        else if (!valued) {
            named.push_back(a);
        }
    }
    o->seconds = double(seconds);
    if (findFolder) {
        if (check || scan || make || !named.empty())
            return Wrong(Text(Msg::FindFolderAlone), status);
        o->mode = Mode::FindFolder;
        return true;
    }
    if (check && scan)
        return Wrong(Text(Msg::CheckOrScan), status);
    if (make) {
        if (check || scan)
            return Wrong(Text(Msg::MakeDriverAlone), status);
        if (named.empty() || named.size() > 2)
            return Wrong(Text(Msg::MakeDriverArgs), status);
        o->makePort = ComNumber(named[0]);
        if (o->makePort < PORT_FIRST || o->makePort > PORT_LAST)
            return Wrong(
                Text(Msg::MakeDriverPort, {named[0], ComName(PORT_FIRST), ComName(PORT_LAST)}),
                status);
        string error;
        if (poll.device != nullptr && !DeviceOption(poll.device, true, &error))
            return Wrong(error, status);
        if (named.size() == 2 && named[1].empty())
            return Wrong(Text(Msg::MakeDriverNoFolder), status);
        if (named.size() == 2)
            o->makeFolder = named[1];
        o->mode = Mode::MakeDriver;
        return true;
    }
    if (scan) {
        o->scan = named;
        o->mode = Mode::Scan;
        return true;
    }
    if (named.size() > 1)
        return Wrong(Text(Msg::OneLibrary), status);
    if (named.empty()) {
        if (args.size() == 1 && OwnConsole()) {
            o->mode = Mode::DoubleClick;
            return true;
        }
        // The file name forgotten: the library taken for it.
        for (const string* given : {&poll.csvPath, &poll.svgPath}) {
            const bool csv = given == &poll.csvPath;
            if (PortOfFileName(given->c_str(), LibraryExtension) != 0) {
                const string option = csv ? "--csv" : "--svg";
                return Wrong(Text(Msg::OutputIsLibrary,
                                  {option, *given, option, csv ? ".csv" : ".svg", *given}),
                             status);
            }
        }
        return Wrong(ShortUsage(), status);
    }
    poll.library = named[0];
    if (secondsGiven && !check)
        return Wrong(Text(Msg::SecondsWith), status);
    if (!formatOption.empty() && poll.csvPath.empty())
        return Wrong(Text(Msg::FormatWith, {formatOption}), status);
    // The chart is rewritten whole as the run goes: a file, never standard output.
    if (poll.svgPath == "-")
        return Wrong(Text(Msg::ChartNotOutput), status);
    if (poll.append && (poll.csvPath.empty() || poll.csvPath == "-"))
        return Wrong(Text(Msg::AppendWith), status);
    if (!poll.csvPath.empty() && poll.csvPath != "-" && !poll.svgPath.empty() &&
        SamePath(poll.csvPath, poll.svgPath))
        return Wrong(Text(Msg::SamePath, {poll.svgPath}), status);
    string error;
    if (!DeviceOption(poll.device, check, &error))
        return Wrong(error, status);
    o->mode = check ? Mode::Check : Mode::Poll;
    return true;
}
