// tivprobe's pieces that take anything a user or a meter gives: the chart and its ticks for
// any value the meter's lines can hold, the points a long run keeps, the names of Windows
// devices, the temporary file of a chart, the format of a CSV file read from its header, the
// answer to a yes/no question, and the version resource of a driver file read with bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/host_contract.h"
#include "tests/new_layout.h"
#include "tools/probe/chart.h"
#include "tools/probe/files.h"
#include "tools/probe/pe_image.h"
#include "tools/probe/probe.h"

using namespace tivrel;

namespace {

using std::string;
using std::vector;

// Values at the ends of what a double holds, and of what the meter's fields can write.
const double Extremes[] = {0,
                           -0.0,
                           7.01,
                           -123,
                           1e17,
                           -1e17,
                           9e99,
                           -9e99,
                           1e308,
                           -1e308,
                           1.7976931348623157e308,
                           -1.7976931348623157e308,
                           4.9e-324,
                           1e-99,
                           144115188075855877.0,
                           NoValue};

Poll At(double t, double v0, const char* label0, double v1)
{
    return {t, v0, v1, label0,
            v1 == NoValue ? ""
                          : "T(\xC2\xB0"
                            "C)"};
}

// Every number the chart writes: between quotes or between > and <, never "nan" or "inf".
void ExpectFinite(const string& svg)
{
    EXPECT_EQ(svg.find("nan"), string::npos);
    EXPECT_EQ(svg.find("inf"), string::npos);
}

TEST(Chart, TicksAreBoundedWhateverTheStep)
{
    struct Case {
        double lo, hi, step;
        size_t most;
    };
    const Case cases[] = {
        {0, 14, 2, 8},
        {1e17 - 16, 1e17 + 16, 5, 2}, // a step below the spacing of the doubles
        {-1e308, 1e308, 1e306, 2},    // more than 50 parts
        {-1e308, 1e308, 1e307, 21},
        {-1e308, 1e308, INFINITY, 2}, // no finite step
        {0, 1, NAN, 2},
        {0, 1, 0, 2},
        {0, 1, -1, 2},
        {-1.7976931348623157e308, 1.7976931348623157e308, 5e307, 8}, // past the largest double
        {5, 5, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi) + " by " +
                     std::to_string(c.step));
        const vector<double> ticks = Ticks(c.lo, c.hi, c.step);
        EXPECT_GE(ticks.size(), 1u);
        EXPECT_LE(ticks.size(), c.most);
        for (double t : ticks)
            EXPECT_TRUE(std::isfinite(t));
    }
    EXPECT_EQ(Ticks(0, 14, 2), (vector<double>{0, 2, 4, 6, 8, 10, 12, 14}));
}

// Any pair of readings, of either unit or both, gives a chart of bounded size whose every
// coordinate is a finite number, with a few ticks on each axis.
TEST(Chart, BoundedForAnyReading)
{
    for (double a : Extremes) {
        for (double b : Extremes) {
            for (const char* unit : {"pH", "mV"}) {
                SCOPED_TRACE(std::to_string(a) + " and " + std::to_string(b) + " " + unit);
                ChartPolls polls;
                AddPoll(&polls, At(1, a, unit, 25));
                AddPoll(&polls, At(2, b, unit == string("pH") ? "mV" : "pH", NoValue));
                AddPoll(&polls, At(3, b, unit, std::fmod(b, 1000)));
                const string svg = Chart("t", "now", polls, 1e12, true);
                EXPECT_LT(svg.size(), 20000u);
                ExpectFinite(svg);
            }
        }
    }
}

// Any length of run, from below the smallest double to the largest, gives a time axis of
// finite ticks.
// The worked example of a new layout (tests/new_layout.h) through tivprobe: its line, taken
// and decoded with the table that has its row, reads in its row's words, and the chart gives
// it an axis of its own beside the meter's layouts, each axis name inside the picture.
TEST(LineLayouts, ANewLayoutIsOneRowForTheProbe)
{
    using newlayout::WithConductivity;
    const string line = "\n 1413uS    25.0 C\r\n";
    LineAssembler assembler = StartAssembler();
    MeterLine taken = StartLine();
    ASSERT_TRUE(AssembleLine(&assembler, reinterpret_cast<const unsigned char*>(line.data()),
                             unsigned(line.size()), &taken, WithConductivity));
    const Reading r = DecodeLine(taken, WithConductivity);
    ASSERT_EQ(r.kind, newlayout::Conductivity);
    SetLanguage(Lang::French);
    EXPECT_EQ(ReadingText(r, WithConductivity), "1413 µS à 25 °C");
    SetLanguage(Lang::English);
    EXPECT_EQ(ReadingText(r, WithConductivity), "1413 µS at 25 °C");
    EXPECT_EQ(ReadingText(r), ""); // the meter's own table has no row for it

    // A reading of each of the meter's layouts, then the new one's.
    ChartPolls polls;
    polls.layouts = &WithConductivity;
    for (unsigned i = 0; i < MeterLayouts.count; ++i)
        AddPoll(&polls, At(i, 7.01, MeterLayouts.rows[i].mainLabel, NoValue));
    AddPoll(&polls, At(MeterLayouts.count, r.value.number, r.mainLabel, r.temperature.number));
    const string svg = Chart("t", "now", polls, MeterLayouts.count, false);
    for (unsigned i = 0; i < WithConductivity.count; ++i) {
        const string unit = WithConductivity.rows[i].mainLabel;
        EXPECT_NE(svg.find(">" + unit + " (channel 0)</text>"), string::npos) << unit;
        EXPECT_NE(svg.find("<path class=\"curve-" + unit + "\""), string::npos) << unit;
    }
    // The axis names, turned upright: each stands right of the picture's left edge.
    int names = 0;
    for (size_t at = svg.find("rotate(-90)"); at != string::npos;
         at = svg.find("rotate(-90)", at + 1)) {
        const size_t from = svg.rfind("translate(", at) + 10;
        EXPECT_GT(strtod(svg.c_str() + from, nullptr), 0.0) << svg.substr(from, 40);
        ++names;
    }
    EXPECT_EQ(names, int(WithConductivity.count));
}

TEST(Chart, BoundedForAnyLengthOfRun)
{
    for (double end : {0.0, 4.9e-324, 1e-300, 1e-9, 1e12, 1e308, 1.7976931348623157e308}) {
        SCOPED_TRACE(end);
        ChartPolls polls;
        AddPoll(&polls, At(end / 2, 7, "pH", 25));
        AddPoll(&polls, At(end, 7.5, "pH", 25));
        const string svg = Chart("t", "now", polls, end, false);
        EXPECT_LT(svg.size(), 20000u);
        ExpectFinite(svg);
    }
}

// A week of polls a second keeps a bounded number of points, the newest always, evenly thinned;
// a gap (no value) among them stays a gap.
TEST(Chart, ALongRunKeepsBoundedPoints)
{
    ChartPolls polls;
    const long week = 7L * 24 * 3600;
    size_t most = 0;
    for (long n = 1; n <= week; ++n) {
        // The meter unplugged for the whole of the fourth day.
        const bool out = n > 3 * 86400 && n <= 4 * 86400;
        AddPoll(&polls, At(double(n), out ? NoValue : 7 + double(n % 100) / 100,
                           out ? "xxxxxxxx" : "pH", out ? NoValue : 25));
        most = std::max(most, polls.kept.size());
        ASSERT_EQ(polls.kept.back().t, double(n));
    }
    EXPECT_LE(most, MostChartPoints);
    EXPECT_GE(polls.kept.size(), MostChartPoints / 2);
    EXPECT_EQ(polls.count, week);
    size_t gap = 0;
    for (size_t i = 1; i < polls.kept.size(); ++i) {
        EXPECT_LT(polls.kept[i - 1].t, polls.kept[i].t);
        gap += polls.kept[i].v0 == NoValue;
    }
    EXPECT_GT(gap, 0u);
    const string svg = Chart("t", "now", polls, double(week), false);
    EXPECT_NE(svg.find("polls: " + std::to_string(week) + "<"), string::npos);
    // The curve is drawn in two pieces, with the gap between them.
    size_t at = svg.find("class=\"curve-pH\" d=\"");
    ASSERT_NE(at, string::npos);
    const string d = svg.substr(at, svg.find('"', at + 20) - at);
    size_t pieces = 0;
    for (char c : d)
        pieces += c == 'M';
    EXPECT_EQ(pieces, 2u);
}

TEST(Files, WindowsDeviceNames)
{
    struct Case {
        const char* path;
        const char* device; // nullptr: a file name
    };
    const Case cases[] = {
        {"COM1", "COM1"},
        {"com1.csv", "COM1"},
        {"COM9.svg.tmp", "COM9"},
        {"C:\\mesures\\nul.csv", "NUL"},
        {"dir/Nul", "NUL"},
        {"con", "CON"},
        {"PRN.txt", "PRN"},
        {"aux", "AUX"},
        {"lpt3.csv", "LPT3"},
        {"nul .csv", "NUL"},
        {"CONIN$", "CONIN$"},
        {"conout$.txt", "CONOUT$"},
        {"COM\xC2\xB9.csv", "COM\xC2\xB9"},
        {"C:NUL", "NUL"},
        {"\\\\.\\COM12", "COM12"},
        {"com10.csv", nullptr},
        {"COM0", nullptr},
        {"LPT", nullptr},
        {"console.csv", nullptr},
        {"nul-2.csv", nullptr},
        {"com1x.csv", nullptr},
        {"titrage.csv", nullptr},
        {"COM3-COM9\\tivrel3.dll", nullptr},
        {"\\\\?\\C:\\long\\run.csv", nullptr},
    };
    for (const Case& c : cases) {
        string device;
        EXPECT_EQ(WindowsDeviceName(c.path, &device), c.device != nullptr) << c.path;
        if (c.device != nullptr)
            EXPECT_EQ(device, c.device) << c.path;
    }
}

TEST(Files, CsvFormatFromItsHeader)
{
    struct Case {
        const char* start;
        bool known;
        Lang format;
    };
    const Case cases[] = {
        {"time,seconds,channel 0,label 0,channel 1,label 1\r\n2024-01-01,1.0", true, Lang::English},
        {"time;seconds;channel 0;label 0;channel 1;label 1\r\n", true, Lang::French},
        {"\xEF\xBB\xBF"
         "date et heure;secondes;voie 0;libell\xC3\xA9 0;voie 1;libell\xC3\xA9 1\r\n",
         true, Lang::French},
        {"date et heure,secondes,voie 0,libell\xC3\xA9 0,voie 1,libell\xC3\xA9 1\r\n", true,
         Lang::English},
        {"time,seconds,channel 0,label 0,channel 1,label 1", true, Lang::English}, // no line end
        {"time,seconds\r\n", false, Lang::English},
        {"the first class\r\n", false, Lang::English},
        {"\x89PNG\r\n", false, Lang::English},
    };
    for (const Case& c : cases) {
        Lang format = c.format == Lang::English ? Lang::French : Lang::English;
        EXPECT_EQ(CsvFormatOfHeader(c.start, &format), c.known) << c.start;
        if (c.known)
            EXPECT_EQ(format, c.format) << c.start;
    }
}

// A folder of its own for the file tests, removed afterwards.
struct Folder {
    string path;
    Folder()
    {
        char name[] = "/tmp/tivrel-probe-unit.XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { (void)system(("rm -rf '" + path + "'").c_str()); }
    string operator/(const string& name) const { return path + "/" + name; }
};

string Read(const string& path)
{
    string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "(none)";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

void Write(const string& path, const string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The chart's temporary file is a new file of a free name: a file of the usual name, or a link
// there, is left as it was, and no temporary file stays.
TEST(Files, AChartIsWrittenThroughANewTemporaryFile)
{
    Folder dir;
    Write(dir / "run.svg.tmp", "the user's file");
    Write(dir / "target", "a link's target");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "run.svg-2.tmp").c_str()), 0);
    ASSERT_TRUE(WriteWhole(dir / "run.svg", "<svg/>"));
    EXPECT_EQ(Read(dir / "run.svg"), "<svg/>");
    EXPECT_EQ(Read(dir / "run.svg.tmp"), "the user's file");
    EXPECT_EQ(Read(dir / "target"), "a link's target");
    EXPECT_EQ(access((dir / "run.svg-3.tmp").c_str(), F_OK), -1);
    // Rewritten over itself.
    ASSERT_TRUE(WriteWhole(dir / "run.svg", "<svg>2</svg>"));
    EXPECT_EQ(Read(dir / "run.svg"), "<svg>2</svg>");
}

// Outputs are regular files: a pipe, a folder or a device is refused before it is opened, and
// opening one in its place never waits.
TEST(Files, OnlyRegularFiles)
{
    Folder dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    Write(dir / "file", "x");
    EXPECT_EQ(NotAFile(dir / "file"), "");
    EXPECT_EQ(NotAFile(dir / "missing"), "");
    for (const string& path :
         {dir / "fifo", dir / "folder", string("/dev/null"), string("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_NE(NotAFile(path), "");
        for (const char* mode : {"rb", "ab"}) {
            string why;
            FILE* f = OpenRegular(path, mode, &why);
            EXPECT_EQ(f, nullptr);
            if (f != nullptr)
                fclose(f);
            EXPECT_NE(why, "");
        }
    }
    string full, why;
    EXPECT_FALSE(LibraryFile(dir / "fifo", &full, &why));
    EXPECT_NE(why.find("pipe"), string::npos) << why;
    EXPECT_TRUE(LibraryFile(dir / "file", &full, &why)) << why;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EXPECT_TRUE(LibraryFile("file", &full, &why)) << why;
    EXPECT_EQ(full[0], '/'); // made absolute, from the current folder
    EXPECT_EQ(full.substr(full.size() - 5), "/file");
    ASSERT_EQ(chdir("/"), 0);
}

TEST(Answers, YesIsOneOfFourWordsAnythingElseIsNo)
{
    const struct {
        const char* answer;
        bool yes;
    } cases[] = {
        {"y", true},         {"Y", true},     {"yes", true},   {"YES", true},     {"o", true},
        {"O", true},         {"oui", true},   {"Oui", true},   {" oui \r", true}, {"\tyes", true},
        {"", false},         {"n", false},    {"non", false},  {"no", false},     {"oh no", false},
        {"oops", false},     {"yeah", false}, {"ouii", false}, {"y y", false},    {"1", false},
        {"\xC3\xB4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YesAnswer(c.answer), c.yes) << '"' << c.answer << '"';
}

// A PE32 image of 0x400 bytes: one section (.rsrc, address 0x1000, its data at 0x200 in the
// file, 0x200 bytes) holding a resource directory whose version resource's data is at
// `versionAt`, `versionSize` bytes long.
string Image(uint32_t versionAt, uint32_t versionSize)
{
    string b(0x400, '\0');
    auto u16 = [&](size_t at, uint32_t v) {
        b[at] = char(v);
        b[at + 1] = char(v >> 8);
    };
    auto u32 = [&](size_t at, uint32_t v) {
        u16(at, v & 0xFFFF);
        u16(at + 2, v >> 16);
    };
    b[0] = 'M', b[1] = 'Z';
    u32(60, 0x40);
    b.replace(0x40, 4, string("PE\0\0", 4));
    u16(0x44, 0x14C);            // machine: i386
    u16(0x46, 1);                // one section
    u16(0x54, 0xE0);             // the optional header's size
    u16(0x58, 0x10B);            // PE32
    u32(0x58 + 92, 16);          // data directories
    u32(0x58 + 96 + 16, 0x1000); // the resources'
    u32(0x58 + 96 + 20, 0x100);
    const size_t section = 0x58 + 0xE0;
    b.replace(section, 5, ".rsrc");
    u32(section + 8, 0x200);
    u32(section + 12, 0x1000);
    u32(section + 16, 0x200);
    u32(section + 20, 0x200);
    // Type 16 (version), its name 1, its language 0x409, then the data entry.
    u16(0x200 + 14, 1);
    u32(0x210, 16), u32(0x214, 0x80000018);
    u16(0x218 + 14, 1);
    u32(0x228, 1), u32(0x22C, 0x80000030);
    u16(0x230 + 14, 1);
    u32(0x240, 0x409), u32(0x244, 0x48);
    u32(0x248, versionAt), u32(0x24C, versionSize);
    return b;
}

bool Within(const string& image)
{
    const ReadAt read = [&](uint64_t at, void* out, size_t size) {
        if (at > image.size() || size > image.size() - at)
            return false;
        image.copy(static_cast<char*>(out), size, at);
        return true;
    };
    return VersionResourceWithin(read, image.size());
}

TEST(PeImage, AVersionResourceOutsideTheFileIsRefused)
{
    EXPECT_TRUE(Within(Image(0x1060, 0x40)));
    EXPECT_TRUE(Within(Image(0x1000, 0x200)));                  // the whole section
    EXPECT_FALSE(Within(Image(0x7FFFFFF0, 0x40)));              // an address far outside
    EXPECT_FALSE(Within(Image(0x1060, 0x7FFFFFF0)));            // a size far beyond
    EXPECT_FALSE(Within(Image(0x1100, 0x101)));                 // one byte past the section's data
    EXPECT_FALSE(Within(Image(0xFFFFFFFF, 2)));                 // an end that wraps
    EXPECT_FALSE(Within(Image(0x10, 0x40)));                    // the headers: in no section
    EXPECT_FALSE(Within(Image(0x1060, 0x40).substr(0, 0x280))); // a file cut short
    string lfanew = Image(0x1060, 0x40);
    lfanew[63] = '\x7F'; // the PE header 2 GiB on
    EXPECT_FALSE(Within(lfanew));
    string loop = Image(0x1060, 0x40);
    loop[0x22C] = 0; // the name leads back to the root: a directory where data must be
    EXPECT_FALSE(Within(loop));
    EXPECT_FALSE(Within("MZ"));
    EXPECT_FALSE(Within(string()));
}

// The machine field of a PE header, read from the file alone: what the file is for. A header
// that points anywhere gives no machine, never a read out of the file.
TEST(DriverFile, MachineOfAnyFile)
{
    Folder dir;
    auto image = [](long at, const string& signature, unsigned machine) {
        string bytes(64, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        for (int i = 0; i < 4; ++i)
            bytes[60 + i] = char((unsigned long)at >> (8 * i));
        bytes.resize(size_t(std::max(64L, std::min(at, 4096L))), '\0');
        return bytes + signature + char(machine & 0xFF) + char(machine >> 8);
    };
    const struct {
        const char* what;
        string bytes;
        unsigned machine;
    } cases[] = {
        {"i386", image(128, string("PE\0\0", 4), MachineI386), MachineI386},
        {"x86-64", image(64, string("PE\0\0", 4), MachineAmd64), MachineAmd64},
        {"no PE signature", image(128, "NE\0\0", MachineI386), 0},
        {"a header beyond the file", image(0x7FFFFFFF, string("PE\0\0", 4), MachineI386), 0},
        {"a header at a negative offset", image(-64, string("PE\0\0", 4), MachineI386), 0},
        {"cut short", "MZ", 0},
        {"an ELF library", "\x7F" "ELF" + string(60, '\0'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(dir / "driver", c.bytes);
        EXPECT_EQ(PeMachine(dir / "driver"), c.machine);
    }
    EXPECT_EQ(PeMachine(dir / "missing"), 0u);
    EXPECT_EQ(PeMachine("/dev/zero"), 0u); // not a regular file: never read
}

// What a driver file is for, and what to take instead of a 64-bit one: the file of its port
// in the host's archive, or for a port beyond the builds' the probe that makes it.
TEST(DriverFile, WhatAFileIsFor)
{
    SetLanguage(Lang::English);
    EXPECT_EQ(BitsSentence(0, 1), "");
    EXPECT_EQ(BitsSentence(MachineI386, 1), "32-bit, for the acquisition program");
    const string wide = BitsSentence(MachineAmd64, 5);
    EXPECT_NE(wide.find("cannot load this file"), string::npos) << wide;
    EXPECT_NE(wide.find(string("take COM3-COM9\\tivrel5.dll from ") + HostArchive), string::npos)
        << wide;
    EXPECT_NE(BitsSentence(MachineAmd64, 2).find("take tivrel2.dll from"), string::npos);
    EXPECT_NE(BitsSentence(MachineAmd64, 12).find("makes tivrel12.dll"), string::npos);
    EXPECT_NE(BitsSentence(0xAA64, 1).find("another kind of processor (PE machine 0xAA64)"),
              string::npos);
    // The line of --check: on one line for a 32-bit file, below its name for another.
    EXPECT_EQ(BitsLine("tivrel1.dll", MachineI386, 1),
              "   tivrel1.dll: 32-bit, for the acquisition program\n");
    EXPECT_EQ(BitsLine("tivrel1.dll", MachineAmd64, 1).find("   tivrel1.dll:\n     64-bit:"), 0u);
    EXPECT_EQ(BitsLine("tivrel1.so", 0, 1), "");
}

// A name with one extension too many, which Explorer shows without it: named, with the name to
// give it; any other name says nothing.
TEST(DriverFile, HiddenExtension)
{
    SetLanguage(Lang::English);
    const string so = LibraryExtension;
    const struct {
        string name, wanted;
    } cases[] = {
        {"tivrel12" + so + so, "tivrel12" + so},
        {"sub/tivrel12" + so + ".txt", "tivrel12" + so},
        {"TIVREL5" + so + so, "TIVREL5" + so},
        {"tivrel12" + so, ""},
        {"pilote" + so + so, ""},
        {"tivrel0" + so + so, ""},
        {"tivrel12", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const string said = HiddenExtensionOf(c.name);
        if (c.wanted.empty()) {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_NE(said.find("this file is named " + FileName(c.name) + ";"), string::npos) << said;
        EXPECT_NE(said.find("rename it " + c.wanted + "\n"), string::npos) << said;
    }
}

} // namespace
