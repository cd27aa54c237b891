// tivprobe's judgement of received bytes (tools/probe/heard.h): the verdict on each line of a
// table, the same lines through the built library, which must agree with it row by row, and
// the listening ending, or beginning, at every byte of a line.
//
// The library is the built shared object, loaded as a host loads it, its port a
// pseudo-terminal bound over its device in a private /dev (tests/host.h).
#include "driver/measure.h"
#include "tests/host.h"
#include "tests/layouts_oracle.h"
#include "tests/pty.h"
#include "tests/skip.h"
#include "tools/probe/heard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tivrel;

namespace {

using std::string;

// The two framings of the meter's lines: ended by CR LF, or begun by the line feed and ended
// by CR.
enum Framing { CrLf, LfFirst };
const Framing Framings[] = {CrLf, LfFirst};

string Framed(const string& line, Framing f)
{
    return f == CrLf ? line + "\r\n" : "\n" + line + "\r";
}

const char* Name(Framing f) { return f == CrLf ? "ended by CR LF" : "begun by LF, ended by CR"; }

// The bytes of a row: its line three times.
string Sent(const string& line, Framing f)
{
    return Framed(line, f) + Framed(line, f) + Framed(line, f);
}

struct Row {
    const char* line;
    Verdict verdict;
    double value;       // Found: the value the library gives
    double temperature; // Found: the temperature it gives
};

// Positions count from the line feed before a line (position 1): a pH line has its 'p' at 2,
// its value at 5..9 and its temperature at 13..15; an mV line its 'm' at 7 and its value at
// 2..6. A value field is read as a number with nothing after it.
const Row Rows[] = {
    // Where the probe and the library once disagreed.
    {"pH 7.01    25.", UnreadableValue, 0, 0}, // "7.01 ": a space after the number
    {"pH -1e-2   25.", Found, -0.01, 25},
    {" 12e1mV", Found, 120, NoValue},
    // Lines from the meter's grammar.
    {"pH  7.01   25.0 C", Found, 7.01, 25},
    {"pH 10.00   25.0 C", Found, 10, 25},
    {"pH -1.50   -2.5 C", Found, -1.5, -2},
    {"pH +7.01    5.0 C", Found, 7.01, 5},
    {"pH  1E+1   25.", Found, 10, 25},
    {"pH     .   25.", Found, 0, 25}, // a lone point reads as 0
    {"pH  7.01   25.0", Found, 7.01, 25},
    {" -123mV", Found, -123, NoValue},
    {"  -42mV", Found, -42, NoValue},
    {"+1999mV", Found, 1999, NoValue},
    {"1.2e2mV", Found, 120, NoValue},
    {"pH\x80 7.01   25.0 C", Found, 7.01, 25}, // a byte that is not text where none is read
    // A value that reads as the host's "no value": a reading all the same.
    {" -777mV", Found, NoValue, NoValue},
    {"pH  -777   25.", Found, NoValue, 25},
    // Cut and blank fields.
    {"pH  7.01", Found, 7.01, NoValue},        // cut before the temperature
    {"pH  7.01      C", Found, 7.01, NoValue}, // blank temperature
    {"pH  7.0", UnreadableValue, 0, 0},        // cut in the value: its line end is in the field
    {"pH", UnreadableValue, 0, 0},
    {"pH         25.0 C", UnreadableValue, 0, 0}, // blank value
    {"     mV", UnreadableValue, 0, 0},
    {" -12 mV", UnreadableValue, 0, 0},
    {"pH  7,01   25,0 C", UnreadableValue, 0, 0}, // decimal commas
    {"pH 1e999   25.", UnreadableValue, 0, 0},    // beyond a double
    // Not the meter's lines.
    {"  7.01 pH   25.0 C  #12", OtherLayout, 0, 0},
    {"PH  7.01   25.0 C", OtherLayout, 0, 0},
    {"7.01", OtherLayout, 0, 0},
    {"", OtherLayout, 0, 0},
    {" 1.2e2mV", OtherLayout, 0, 0}, // its 'm' at 8
    {"\x80\x81\xfe\xff pH", Garbled, 0, 0},
};

uint64_t Bits(double v)
{
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

TEST(Heard, EachLineOfTheTableGetsItsVerdict)
{
    for (const Row& row : Rows) {
        for (Framing f : Framings) {
            SCOPED_TRACE(string("\"") + row.line + "\" " + Name(f));
            const Heard h = Judge(Sent(row.line, f));
            EXPECT_EQ(VerdictOf(h), row.verdict);
            if (row.verdict == Found) {
                EXPECT_EQ(HostValue(h.meter.value), row.value);
                EXPECT_EQ(HostValue(h.meter.temperature), row.temperature);
            }
            if (row.verdict == UnreadableValue)
                EXPECT_EQ(h.unreadableLine, row.line); // shown as received
            if (row.verdict == OtherLayout)
                EXPECT_EQ(h.examples.at(0), row.line);
        }
    }
}

Pty meter; // COM1

// Each row's bytes go to a freshly loaded library and through the probe's judgement. The
// probe says the meter's lines arrive exactly when the library gives a value under a pH or mV
// label, that value and temperature to the bit; it says their value cannot be read exactly
// when the library gives no value under such a label; and it says the lines are not the
// meter's exactly when the library shows no reading at all.
TEST(Library, AgreesWithTheProbeOnEachLineOfTheTable)
{
    string why;
    if (!MakePrivateDev(&why))
        SKIP_OR_FAIL_UNDER_CI(why);
    ASSERT_TRUE(ReadyPort(0, &meter, &why)) << why; // never load it on another port
    for (const Row& row : Rows) {
        for (Framing f : Framings) {
            SCOPED_TRACE(string("\"") + row.line + "\" " + Name(f));
            const string sent = Sent(row.line, f);
            const Heard h = Judge(sent);
            const Verdict verdict = VerdictOf(h);

            Driver d;
            ASSERT_TRUE(LoadDriver(TIVREL1_PATH, &d));
            ASSERT_TRUE(SendToPort(meter, sent));
            ASSERT_EQ(WaitUntilQueued(meter, int(sent.size())), int(sent.size()));
            const double value = d.ead(0);
            const double temperature = d.ead(1);
            const string label = d.nea(0);
            Unload(&d);

            // A line whose value reads -777 is a reading that the host shows as none.
            const bool readsNoValue = row.verdict == Found && row.value == NoValue;
            const bool meterLabel = oracle::IsMainLabel(label);
            EXPECT_EQ(verdict == Found, meterLabel && (value != NoValue || readsNoValue))
                << label << " " << value;
            EXPECT_EQ(verdict == UnreadableValue, meterLabel && value == NoValue && !readsNoValue)
                << label;
            EXPECT_EQ(h.readAsNoValue > 0, readsNoValue);
            EXPECT_EQ(verdict == OtherLayout || verdict == Garbled, label == "xxxxxxxx") << label;
            if (meterLabel) {
                EXPECT_EQ(label, h.meter.mainLabel);
                EXPECT_EQ(Bits(value), Bits(HostValue(h.meter.value)))
                    << value << " " << h.meter.value.number;
                EXPECT_EQ(Bits(temperature), Bits(HostValue(h.meter.temperature)));
            }
        }
    }
}

// A good line, and the byte count at which the library has taken it: once every position
// its decode reads has arrived (position 1 is the line feed, which a line ended by CR LF has
// before it, not in its own bytes). The example line of each layout.
struct GoodLine {
    const char* line;
    double value;
    unsigned lastRead;
};
const std::vector<GoodLine> GoodLines = [] {
    std::vector<GoodLine> lines;
    for (const oracle::Layout& l : oracle::Layouts)
        lines.push_back({l.example, l.value, oracle::LastRead(l.example)});
    return lines;
}();

size_t TakenAfter(const GoodLine& g, Framing f) { return f == CrLf ? g.lastRead - 1 : g.lastRead; }

// The listening ends at every byte of a good line that a line feed began: a line still
// arriving says nothing until the library has taken it, and is never judged as another layout
// or as bytes that are not the meter's text.
TEST(Heard, ListeningEndsAtEveryByteOfAGoodLine)
{
    for (const GoodLine& g : GoodLines) {
        for (Framing f : Framings) {
            const string line = Framed(g.line, f);
            // The line feed of the line before: this one is whole from its start.
            const string before = f == CrLf ? "\r\n" : "";
            for (size_t cut = 0; cut <= line.size(); ++cut) {
                SCOPED_TRACE(string(g.line) + " " + Name(f) + ", cut after " + std::to_string(cut) +
                             " bytes");
                const Heard alone = Judge(before + line.substr(0, cut));
                if (cut >= TakenAfter(g, f)) {
                    EXPECT_EQ(VerdictOf(alone), Found);
                    EXPECT_EQ(HostValue(alone.meter.value), g.value);
                } else {
                    EXPECT_EQ(VerdictOf(alone), Silent);
                    EXPECT_EQ(alone.bytes, before.size() + cut);
                }
                // After a whole line.
                const Heard after = Judge(before + line + line.substr(0, cut));
                EXPECT_EQ(VerdictOf(after), Found);
                EXPECT_EQ(after.meterLines, cut >= TakenAfter(g, f) ? 2u : 1u);
                EXPECT_EQ(HostValue(after.meter.value), g.value);
            }
        }
    }
}

// The same for lines in another layout: only whole lines count, so a line cut short is never
// taken for bytes that are not text, nor shown as an example.
TEST(Heard, ListeningEndsAtEveryByteOfALineInAnotherLayout)
{
    const string other = "  7.01 pH   25.0 C  #12";
    for (Framing f : Framings) {
        const string line = Framed(other, f);
        for (size_t cut = 0; cut < line.size(); ++cut) {
            SCOPED_TRACE(string(Name(f)) + ", cut after " + std::to_string(cut) + " bytes");
            // The part before the first line feed may be the end of a line: the first line
            // ended by CR LF is not judged.
            const string before = f == CrLf ? "\r\n" + line : line;
            const Heard h = Judge(before + line.substr(0, cut));
            EXPECT_EQ(VerdictOf(h), OtherLayout);
            // A line is whole at its carriage return.
            const bool whole = cut > 0 && line[cut - 1] == '\r';
            EXPECT_EQ(h.otherLines, whole ? 2u : 1u);
            EXPECT_EQ(h.nonText, 0u);
        }
    }
}

// The listening begins at every byte of a good line: the end of a line that began before it
// says nothing, and the next whole line gives the meter's reading.
TEST(Heard, ListeningBeginsAtEveryByteOfAGoodLine)
{
    for (const GoodLine& g : GoodLines) {
        for (Framing f : Framings) {
            const string line = Framed(g.line, f);
            for (size_t start = 0; start < line.size(); ++start) {
                SCOPED_TRACE(string(g.line) + " " + Name(f) + ", from byte " +
                             std::to_string(start));
                const Verdict tail = VerdictOf(Judge(line.substr(start)));
                EXPECT_TRUE(tail == Silent || tail == Found) << tail;
                const Heard h = Judge(line.substr(start) + line);
                EXPECT_EQ(VerdictOf(h), Found);
                EXPECT_EQ(HostValue(h.meter.value), g.value);
            }
        }
    }
}

// Only whole lines are judged, whatever they read as: the part before the first line feed,
// which may be the end of a line sent before the listening began, is kept aside when the
// library reads it (the driver may show that one value), never counted as the meter's. A run
// of text longer than any line of the meter's, with no line feed, is text in another layout.
TEST(Heard, OnlyWholeLinesAreJudged)
{
    const string run(LongestRun, 'A');
    struct Case {
        const char* what;
        string bytes;
        Verdict verdict;
        double first; // the reading of the part before the first line feed, or NoValue
    };
    const Case cases[] = {
        {"another layout, its first line cut where it reads as pH 25",
         "pH   25.0 C  #1\r\n  7.00 pH   25.0 C  #2\r\n  7.00 pH   25.0 C  #3\r\n", OtherLayout,
         25},
        {"a good line with no line feed before it", "pH  7.01   25.0 C\r\n", Silent, 7.01},
        {"a good line with no line feed before it, then the same whole",
         "pH  7.01   25.0 C\r\npH  7.35   25.0 C\r\n", Found, 7.01},
        {"an mV line cut at its start", "23mV\r\n", Silent, NoValue},
        {"a line whose value does not read, before the first line feed",
         "pH  7,01   25.0 C\r\n  7.00 pH   25.0 C  #2\r\n", OtherLayout, NoValue},
        {"text with no line feed, as long as no line of the meter's", run, OtherLayout, NoValue},
        {"the same one byte short", run.substr(1), Silent, NoValue},
        {"the same after a line feed", "\n" + run, OtherLayout, NoValue},
        {"the same ended by a line feed", run + "\r\n", OtherLayout, NoValue},
        {"a long run that begins as the meter's line", "pH  7.01   25.0 C" + run, OtherLayout,
         7.01},
        {"a long run of bytes that are not text", string(LongestRun, '\x80'), Garbled, NoValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Heard h = Judge(c.bytes);
        EXPECT_EQ(VerdictOf(h), c.verdict);
        EXPECT_EQ(HostValue(h.first.value), c.first);
        if (c.verdict != Found) {
            EXPECT_EQ(h.meterLines, 0u);
            EXPECT_EQ(h.unreadable, 0u);
        }
    }
    // The example shown of a long run is its start.
    EXPECT_EQ(Judge(run).examples.at(0), run.substr(0, 200));
}

// Nothing heard, and bytes that are not text, are told apart from a line still arriving.
TEST(Heard, NothingAndBytesThatAreNotText)
{
    EXPECT_EQ(VerdictOf(Judge("")), Silent);
    EXPECT_EQ(Judge("").bytes, 0u);
    EXPECT_EQ(VerdictOf(Judge("\x80\xfe\x01\x9b")), Garbled); // no line end at all
    EXPECT_EQ(VerdictOf(Judge("", 3)), Garbled);              // line errors alone
    // A few bytes that are not text among lines of text: still text in another layout.
    string lines;
    for (int i = 0; i < 5; ++i)
        lines += "\r\nreading " + std::to_string(i) + ": 7.01 pH";
    EXPECT_EQ(VerdictOf(Judge(lines + "\x80\r\n")), OtherLayout);
    EXPECT_EQ(VerdictOf(Judge(lines + "\r\n", 1)), Garbled); // but not with line errors
}

} // namespace
