// metersim's command line.
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

using std::string;

namespace {

// Printed whole by --help (see ReadFlag), after which the program exits with 0. Nothing here is
// parsed, so the defaults and ranges it states are only words and must be kept in step with the
// checks below by hand.
const char Usage[] =
    "usage: metersim [options]\n"
    "Plays a Schott Handylab 2 pH/mV meter on a pseudo-terminal. Prints the path of the\n"
    "device end on its first line of output, then writes meter lines to it.\n"
    "\n"
    "  --scenario NAME  what the meter sends (default steady):\n"
    "                     steady     pH readings around --ph with random noise\n"
    "                     titration  pH from 3 to 11 along a sigmoid over --ramp seconds\n"
    "                     modes      pH readings, switching to mV and back every --switch lines\n"
    "                     burst      --burst lines back to back (more than 255 bytes), then a\n"
    "                                pause until the next --interval\n"
    "                     overlong   pH lines with text past position 19, and every fourth\n"
    "                                one longer than 255 bytes\n"
    "                     garbage    pH lines among NUL and random bytes and junk lines\n"
    "                     lines      the texts given with --line, in turn\n"
    "                     silent     nothing at all: a meter that is off or not set to print\n"
    "                     other-layout  text lines not in the meter's layout (the value\n"
    "                                first, as another instrument prints it)\n"
    "  --link PATH      also make PATH a symbolic link to the device end (removed at exit and\n"
    "                   while the device is out, see --drop-after)\n"
    "  --interval SEC   from the start of one line to the start of the next (default 1)\n"
    "  --baud N         line speed (default 4800): one byte at a time, each taking the time\n"
    "                   of its bits on the line (10 at 8N1: N/10 bytes a second); 0 writes\n"
    "                   each line in one piece\n"
    "  --data N         the meter's data bits, 7 or 8: with it, --baud and --parity are the\n"
    "                   meter's own settings, and when the port's settings differ the bytes\n"
    "                   come out as a UART at the wrong speed or format takes them\n"
    "  --parity P       the meter's parity: n (none), e (even) or o (odd); as --data\n"
    "  --count N        stop sending after N lines\n"
    "  --duration SEC   stop SEC seconds after the start (a line being sent stays cut off)\n"
    "  --linger SEC     after the last line (--count), keep the port open SEC seconds more\n"
    "                   (default 0); a driver can then still read what is queued\n"
    "  --cut K          send only the first K bytes of the last line (needs --count)\n"
    "  --wait-setup     send nothing until the settings of the device end change, that is\n"
    "                   until a driver has opened and set up the port; the scenario's clock\n"
    "                   (--ramp, --interval, --drop-after) starts then\n"
    "  --drop-after SEC\n"
    "                   hang up once, SEC seconds after sending starts, as a USB serial\n"
    "                   adapter that is unplugged: the pseudo-terminal is closed (a driver\n"
    "                   that has it open sees the hang-up: a read gives 0 bytes or EIO,\n"
    "                   FIONREAD fails with EIO), the --link is removed, a line on its way\n"
    "                   is cut off, and no line is sent while the device is out\n"
    "  --back-after SEC\n"
    "                   SEC seconds after the hang-up, come back as the adapter plugged in\n"
    "                   again: a new pseudo-terminal (the system may give it the old one's\n"
    "                   number when nothing holds that one any more), the same --link\n"
    "                   pointing at it, and the lines go on. Needs --drop-after; without\n"
    "                   it the device stays out\n"
    "  --stale          with --drop-after: the adapter is unplugged on a driver that does not\n"
    "                   report it: the device end does not hang up but stays open and sends\n"
    "                   nothing more, for ever; the --link is removed (and made again,\n"
    "                   pointing at the new pseudo-terminal, with --back-after)\n"
    "  --back-ph X      the pH that steady, modes, burst, overlong, garbage and\n"
    "                   other-layout show once back (--back-after); default --ph\n"
    "  --seed N         seed of the random noise (default 1)\n"
    "  --ph X           pH of steady, modes, burst, overlong, garbage and other-layout\n"
    "                   (default 7.00), from -2 to 16 as the meter shows it\n"
    "  --noise X        each pH reading varies by up to +/- X (default 0.02)\n"
    "  --temp X         temperature, deg C (default 25.0), from -5 to 99.9\n"
    "  --temp-noise X   each temperature varies by up to +/- X (default 0.1)\n"
    "  --ramp SEC       titration: time from pH 3 to pH 11 (default 60)\n"
    "  --switch N       modes: lines per mode (default 5)\n"
    "  --burst N        burst: lines per burst (default 16, 304 bytes)\n"
    "  --line TEXT      lines: one line of text, framed as --framing says. C escapes: \\r \\n\n"
    "                   \\t \\\\ \\0 \\xHH. Give it more than once for a list, sent in turn,\n"
    "                   repeating.\n"
    "  --framing F      how each line is framed on the wire (default crlf):\n"
    "                     crlf      the text, then CR LF\n"
    "                     lf-first  a line feed, the text, then CR (a meter that starts each\n"
    "                               printout with its line feed: a line is complete at its CR)\n"
    "  --verbose        print each line as it is sent\n"
    "  --watch          print the port settings of the device end whenever they change, and\n"
    "                   every byte the device side writes\n"
    "  --help           this text\n"
    "\n"
    "Output, one event a line: the device path; 'start: ...' (--wait-setup); 'line N: ...'\n"
    "(--verbose); 'port: ...' and 'received N bytes: ...' (--watch); 'done: N lines sent, ...'\n"
    "once --count is reached; 'drop: ...' at the hang-up and 'back: NEW-DEVICE-PATH, ...'\n"
    "(--drop-after, --back-after); 'line N cut off ...' for a line not sent whole; and\n"
    "'stop: ...' with the totals at exit.\n"
    "\n"
    "Stops on SIGINT, SIGTERM and SIGHUP too. Stop a metersim started in the background with\n"
    "kill and its process number: kill $! right after starting it, or kill %1 in the same\n"
    "shell. Exit status: 0 when stopped, or done; 1 when it cannot go on (it cannot write to\n"
    "the device, or make the new one after a hang-up); 2 when an option is wrong, or the\n"
    "pseudo-terminal or the --link cannot be made at the start.\n";

// Reads the whole of `text` as a double, or stops the program through Fail with status 2. strtod
// alone would take a prefix, so the rest must be empty: "1.5s" fails at the s, "" fails with end
// == text, "1e999" fails because it sets errno, and "inf" or "nan" parse but are refused as not
// finite.
double Number(const char* flag, const char* text)
{
    char* end = nullptr;
    // Cleared first because strtod only sets errno on a range error and never clears it, so an old
    // value would fail a good number.
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v))
        Fail(string(flag) + ": not a number: " + text);
    return v;
}

// A time of the clock to come: not negative.
double Seconds(const char* flag, const char* text)
{
    // Used for --duration, --drop-after and --back-after. main.cpp reads each of them as given
    // only when it is >= 0, so a negative value would quietly mean "not given"; refusing it here
    // makes that a usage error instead. 0 passes and means at once.
    double v = Number(flag, text);
    if (v < 0)
        Fail(string(flag) + " must not be negative: " + text);
    return v;
}

// As Number, for a whole decimal number no smaller than `min`. Base 10 stops "0x10" at the x, so
// it fails. A value past the range of long sets errno. `min` gives each option its floor: --count
// 0 fails with min 1, while --baud 0 and --cut 0 pass with min 0.
long Integer(const char* flag, const char* text, long min)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < min)
        Fail(string(flag) + ": expected a whole number of at least " + std::to_string(min) + ": " +
             text);
    return v;
}

// Decodes \r \n \t \\ \0 and \xHH.
string Unescape(const string& text)
{
    // Walks the text once, copying each character; a backslash takes the character after it along.
    // A backslash as the very last character is kept as it is. \x needs two hex digits after it,
    // so "\xg1" gives "xg1": the x alone, with the rest copied as text.
    string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // The pre-increment moves i onto the escaped character, and the loop's own ++i then steps
        // past it.
        char c = text[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == '0')
            out += '\0';
        else if (c == 'x' && i + 2 < text.size() && std::isxdigit((unsigned char)text[i + 1]) &&
                 std::isxdigit((unsigned char)text[i + 2])) {
            // std::stoi in base 16 cannot throw here, since both characters were checked as hex
            // digits first; "\x0A" gives a line feed.
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's ++i then moves past the second.
            i += 2;
        } else
            out += c; // \\ and anything else: the character itself
    }
    return out;
}

// %g keeps the numbers in error messages short, with no trailing zeros: 16.5 shows as 16.5 and 100
// as 100.
string Shown(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

// Reports on standard error and exits with status 2, never returning. That is what lets the
// readers above use a value right after its check. main.cpp also calls it when the pseudo-terminal
// or the link cannot be made at the start.
void Fail(const string& message)
{
    std::fprintf(stderr, "metersim: %s\n", message.c_str());
    std::exit(2);
}

namespace {

// The options that take no value; false when `flag` is not one of them.
bool ReadFlag(const string& flag, Options* o)
{
    // Exits at once, so options after it are never read; a wrong option before it has already
    // failed.
    if (flag == "--help" || flag == "-h") {
        std::fputs(Usage, stdout);
        std::exit(0);
    }
    if (flag == "--verbose")
        o->verbose = true;
    else if (flag == "--watch")
        o->watch = true;
    else if (flag == "--wait-setup")
        o->waitSetup = true;
    else if (flag == "--stale")
        o->stale = true;
    else
        return false;
    return true;
}

// The options whose value is one of a few words: --data, --parity, --framing; false when
// `flag` is not one of them.
bool ReadChoice(const string& flag, const char* v, Options* o)
{
    // --data keeps the digit as a number: "7" gives 7. A data of 0 means no meter format was
    // given, both to CompleteFormat and to main.cpp, which garbles only when data is not 0.
    if (flag == "--data") {
        if (string(v) != "7" && string(v) != "8")
            Fail("--data is 7 or 8 (data bits), not " + string(v));
        o->data = v[0] - '0';
    } else if (flag == "--parity") {
        if (string(v) != "n" && string(v) != "e" && string(v) != "o")
            Fail("--parity is n (none), e (even) or o (odd), not " + string(v));
        // The parity stays a letter. main.cpp compares it with 'n' to decide whether a parity bit
        // counts in each byte's time.
        o->parity = v[0];
    } else if (flag == "--framing") {
        if (string(v) != "crlf" && string(v) != "lf-first")
            Fail("--framing is crlf or lf-first, not " + string(v));
        o->lfFirst = string(v) == "lf-first";
    } else
        return false;
    return true;
}

// One option with its value `v`.
void ReadValue(const string& flag, const char* v, Options* o)
{
    // A later copy of an option replaces the earlier one, except --line, which appends, so the
    // list keeps the order given. Only the form of the value is checked here. The scenario name
    // and the rules that tie options together wait until the whole command line is read, because
    // an option may come before the one it depends on.
    const char* f = flag.c_str();
    if (ReadChoice(flag, v, o))
        return;
    if (flag == "--scenario")
        o->scenario = v;
    else if (flag == "--link")
        o->link = v;
    else if (flag == "--interval")
        o->interval = Number(f, v);
    else if (flag == "--baud")
        o->baud = Integer(f, v, 0);
    else if (flag == "--count")
        o->count = Integer(f, v, 1);
    else if (flag == "--duration")
        o->duration = Seconds(f, v);
    else if (flag == "--linger")
        o->linger = Number(f, v);
    else if (flag == "--cut")
        o->cut = Integer(f, v, 0);
    else if (flag == "--drop-after")
        o->dropAfter = Seconds(f, v);
    else if (flag == "--back-after")
        o->backAfter = Seconds(f, v);
    else if (flag == "--seed")
        o->seed = (unsigned long)Integer(f, v, 0);
    else if (flag == "--ph")
        o->ph = Number(f, v);
    else if (flag == "--back-ph")
        o->backPh = Number(f, v);
    else if (flag == "--noise")
        o->noise = Number(f, v);
    else if (flag == "--temp")
        o->temp = Number(f, v);
    else if (flag == "--temp-noise")
        o->tempNoise = Number(f, v);
    else if (flag == "--ramp")
        o->ramp = Number(f, v);
    else if (flag == "--switch")
        o->switchEvery = Integer(f, v, 1);
    else if (flag == "--burst")
        o->burst = Integer(f, v, 1);
    else if (flag == "--line")
        o->lines.push_back(Unescape(v));
    else
        Fail("unknown option: " + flag + " (see --help)");
}

// Looks the name up in a fixed list of nine. An unknown name fails with the whole list, joined as
// "steady, titration, modes, ...". The lines scenario and --line must come together: either one
// without the other fails.
void CheckScenario(const Options& o)
{
    static const char* const scenarios[] = {"steady", "titration", "modes",
                                            "burst",  "overlong",  "garbage",
                                            "lines",  "silent",    "other-layout"};
    if (std::find_if(std::begin(scenarios), std::end(scenarios),
                     [&](const char* s) { return o.scenario == s; }) == std::end(scenarios)) {
        string names;
        // names.empty() holds only before the first name, so no comma goes in front of it.
        for (const char* s : scenarios)
            names += string(names.empty() ? "" : ", ") + s;
        Fail("unknown scenario: " + o.scenario + "; the scenarios are " + names);
    }
    if (o.scenario == "lines" && o.lines.empty())
        Fail("the lines scenario needs at least one --line");
    if (o.scenario != "lines" && !o.lines.empty())
        Fail("--line belongs to --scenario lines");
}

// The options that only make sense with another one.
void CheckNeeds(const Options& o)
{
    // main.cpp cuts only the line whose number reaches --count; without a count no line does, and
    // --cut would do nothing.
    if (o.cut >= 0 && o.count < 0)
        Fail("--cut needs --count");
    if (o.backAfter >= 0 && o.dropAfter < 0)
        Fail("--back-after needs --drop-after");
    if (o.stale && o.dropAfter < 0)
        Fail("--stale needs --drop-after");
    // A --back-ph above -1e9 counts as given; anything lower is the "not given" mark.
    if (o.backPh > -1e9 && o.backAfter < 0)
        Fail("--back-ph needs --back-after");
}

// The bounds are inclusive: --ph 16 and --temp 99.9 pass, while 16.01 fails. --ramp must be above
// zero, so 0 fails there although the other durations accept it.
void CheckRanges(const Options& o)
{
    // Only a given --back-ph is range-checked; the -1e9 mark would fail the -2 bound.
    if (o.backPh > -1e9 && (o.backPh < -2 || o.backPh > 16))
        Fail("--back-ph " + Shown(o.backPh) + " is outside what the meter shows: -2 to 16");
    if (o.interval < 0 || o.linger < 0 || o.noise < 0 || o.tempNoise < 0 || o.ramp <= 0)
        Fail(
            "--interval, --linger, --noise and --temp-noise must not be negative, --ramp positive");
    if (o.ph < -2 || o.ph > 16)
        Fail("--ph " + Shown(o.ph) + " is outside what the meter shows: -2 to 16");
    if (o.temp < -5 || o.temp > 99.9)
        Fail("--temp " + Shown(o.temp) + " is outside what the meter shows: -5 to 99.9 deg C");
}

// With --data or --parity, the meter's own format: the one not given takes 8N1's.
void CompleteFormat(Options* o)
{
    // With neither option given, data stays 0 and main.cpp sends the bytes unchanged. Otherwise a
    // speed is required, because each byte's time and the garbling both come from it. For example,
    // --parity e at --baud 4800 gets 8 data bits, and main.cpp then times each byte as 2 + 8 + 1 =
    // 11 bits, about 2.29 ms.
    if (o->data == 0 && o->parity == 0)
        return;
    if (o->baud == 0)
        Fail("--data and --parity need the meter's speed: --baud N (not 0)");
    if (o->data == 0)
        o->data = 8;
    if (o->parity == 0)
        o->parity = 'n';
}

} // namespace

// Walks argv once. A flag stands alone; any other word takes the next argument as its value,
// whatever that looks like, so "--link --verbose" makes a link named --verbose. A word left last
// with no value fails. The checks run only after the loop, so the order of options on the command
// line does not matter to them.
Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        string flag = argv[i];
        if (ReadFlag(flag, &o))
            continue;
        if (i + 1 >= argc)
            Fail("unknown option or missing value: " + flag + " (see --help)");
        ReadValue(flag, argv[++i], &o);
    }
    CheckScenario(o);
    CheckNeeds(o);
    CheckRanges(o);
    CompleteFormat(&o);
    return o;
}
