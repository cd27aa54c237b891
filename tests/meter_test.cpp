// Line assembly and decoding, fed through a scripted port.
#include "driver/lifecycle.h"
#include "driver/measure.h"
#include "tests/fake_port.h"
#include "tests/layouts_oracle.h"
#include "tests/new_layout.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

using namespace tivrel;

namespace {

using std::string;
const string Degrees = "T(\xB0"
                       "C)";

class Meter : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeport::Reset();
        LibraryStart();
    }
    void TearDown() override { LibraryStop(false); }
};

struct Expected {
    double main, temperature;
    string mainLabel, tempLabel;
};

void ExpectReading(const Expected& r)
{
    const MeterState& m = LibraryMeter();
    EXPECT_EQ(m.mainValue, r.main);
    EXPECT_EQ(m.temperature, r.temperature);
    EXPECT_EQ(string(m.mainLabel), r.mainLabel);
    EXPECT_EQ(string(m.tempLabel), r.tempLabel);
}

// Each row is what the meter sent since load, in one read, and what a measurement then shows.
// Positions are 1-based from the line feed that starts a line.
struct LineCase {
    const char* what;
    string sent;
    Expected expected;
};

const LineCase lineCases[] = {
    {"pH line", "\npH  7.01   25.\r\n", {7.01, 25.0, "pH", Degrees}},
    // A meter that prints on a key press begins its line with the line feed and then sends
    // nothing more: the line is read as soon as its fields are in.
    {"pH line with nothing after it", "\npH  7.01   25.", {7.01, 25.0, "pH", Degrees}},
    {"mV line with nothing after it", "\n -123mV", {-123.0, NoValue, "mV", ""}},
    {"pH line as the meter ends it", "pH  7.01   25.0 C\r\n", {7.01, 25.0, "pH", Degrees}},
    {"mV line", "\n -123mV\r\n", {-123.0, NoValue, "mV", ""}},
    {"first line after load needs no line feed before it",
     "pH  4.00   19.\r\n",
     {4.0, 19.0, "pH", Degrees}},
    {"first line after load is read once its fields are in",
     "pH  4.00   19.0 C",
     {4.0, 19.0, "pH", Degrees}},
    {"a line whose fields are not all in is not read yet",
     "pH  4.00   19",
     {NoValue, NoValue, "xxxxxxxx", "xxxxxxx"}},
    {"value field ending in a space fails alone",
     "\npH 7.01    25.\r\n",
     {NoValue, 25.0, "pH", Degrees}},
    {"temperature field that fails", "\npH  7.01   2x.\r\n", {7.01, NoValue, "pH", Degrees}},
    {"mV field that fails", "\n12 34mV\r\n", {NoValue, NoValue, "mV", ""}},
    {"NUL at position 8 ends the value field",
     string("\npH  7.\0\0   25.\r\n", 17),
     {7.0, 25.0, "pH", Degrees}},
    {"NUL bytes elsewhere are kept like others",
     string("\npH  7.01\0\0\0"
            "25.\r\n",
            17),
     {7.01, 25.0, "pH", Degrees}},
    {"neither pH nor mV: start values stand",
     "\nhello world\r\n",
     {NoValue, NoValue, "xxxxxxxx", "xxxxxxx"}},
    {"empty lines", "\n\r\n\n", {NoValue, NoValue, "xxxxxxxx", "xxxxxxx"}},
    {"second of two lines in one read wins",
     "\n  -45mV\r\npH  9.99   30.\r\n",
     {9.99, 30.0, "pH", Degrees}},
    // A short line is decoded alone: no temperature, rather than the older line's.
    {"a short line takes nothing from an older one",
     "pH  7.01   25.0 C\r\npH   8.2\r\n",
     {8.2, NoValue, "pH", Degrees}},
    // The last finished line is decoded, not a mix of the new line's start and the old one's rest.
    {"a line still arriving leaves the last complete one",
     "pH  9.91   25.0 C\r\npH  1",
     {9.91, 25.0, "pH", Degrees}},
    {"mV after pH clears the temperature",
     "\npH  7.01   25.\r\n  250mV\r\n",
     {250.0, NoValue, "mV", ""}},
    // A read longer than 20 bytes whose line feed lies beyond its 20th byte: every byte goes
    // through the assembler, so the next line starts at position 1 again.
    {"line feed beyond the 20th byte of a read",
     "\npH  6.00   20.0 C\r123456\npH  7.01   25.\r\n",
     {7.01, 25.0, "pH", Degrees}},
    {"an over-long line keeps its first 19 positions",
     "\npH  5.55   21." + string(500, 'z') + "\r\n",
     {5.55, 21.0, "pH", Degrees}},
    {"exponent and sign in the value field", "\npH -1e-2   25.\r\n", {-0.01, 25.0, "pH", Degrees}},
    {"value beyond a double", "\npH 9e999   25.\r\n", {NoValue, 25.0, "pH", Degrees}},
    {"carriage return in the field fails it", "\n -12\rmV\r\n", {NoValue, NoValue, "mV", ""}},
};

TEST_F(Meter, DecodesLines)
{
    for (const LineCase& c : lineCases) {
        SCOPED_TRACE(c.what);
        LibraryStop(false);
        fakeport::Reset();
        LibraryStart();
        fakeport::Feed(c.sent);
        EXPECT_EQ(Measure(), c.expected.main);
        ExpectReading(c.expected);
        EXPECT_EQ(fakeport::Pending(), 0u);
    }
}

// The two ways a meter frames its lines: the text then CR LF, or a line feed, the text, then CR
// (a meter that starts each printout with its line feed).
struct Framing {
    const char* name;
    string before, after;
};
const Framing framings[] = {{"CR LF at the end", "", "\r\n"}, {"line feed first", "\n", "\r"}};

// Lines as the meter prints them, and how each reads in either framing.
struct FramedCase {
    const char* text;
    Expected expected;
};

const FramedCase framedCases[] = {
    {"pH  7.01   25.", {7.01, 25.0, "pH", Degrees}},
    {"pH  7.01   25.0 C", {7.01, 25.0, "pH", Degrees}},
    {"pH 12.57   18.0 C", {12.57, 18.0, "pH", Degrees}},
    {"pH -0.50    4.9 C", {-0.5, 4.0, "pH", Degrees}}, // whole degrees, cut toward zero
    {" -123mV", {-123.0, NoValue, "mV", ""}},
    {"  987mV", {987.0, NoValue, "mV", ""}},
    {"pH  7.01   2x.0 C", {7.01, NoValue, "pH", Degrees}}, // the temperature field fails
};

bool SameReading(const Expected& r)
{
    const MeterState& m = LibraryMeter();
    return m.mainValue == r.main && m.temperature == r.temperature &&
           string(m.mainLabel) == r.mainLabel && string(m.tempLabel) == r.tempLabel;
}

string ShowReading()
{
    const MeterState& m = LibraryMeter();
    return std::to_string(m.mainValue) + " " + std::to_string(m.temperature) + " " + m.mainLabel +
           " / " + m.tempLabel;
}

TEST_F(Meter, ReadsALineInEitherFramingAtTheFirstPollAfterIt)
{
    for (const Framing& f : framings)
        for (const FramedCase& c : framedCases) {
            SCOPED_TRACE(string(f.name) + ": " + c.text);
            LibraryStop(false);
            fakeport::Reset();
            LibraryStart();
            // An earlier line of the other mode first, so that the reading has to change.
            const bool ph = c.text[0] == 'p';
            fakeport::Feed(f.before + (ph ? "  250mV" : "pH  3.00   10.0 C") + f.after);
            Measure();
            fakeport::Feed(f.before + c.text + f.after);
            Measure();
            EXPECT_TRUE(SameReading(c.expected)) << ShowReading();
        }
}

// The byte count of `line` (as framed) from which every field of its text is in: the position
// that its decode reads last has arrived, or the line feed that ends it. 0 when neither happens
// within these bytes (a short line that begins with its line feed ends only at the next one).
size_t FieldsInAfter(const Framing& f, const string& text, const string& line)
{
    const size_t lastPosition = oracle::LastRead(text); // position 2 is text[0]
    if (text.size() >= lastPosition - 1)
        return f.before.size() + lastPosition - 1;
    const size_t lineFeed = line.rfind('\n');
    return lineFeed != string::npos && lineFeed >= f.before.size() + text.size() ? lineFeed + 1 : 0;
}

// However the second of two lines is cut between two polls, every reading is the first line's or
// the second's, never a blend; from the cut at which its fields are all in, it is the second's.
TEST_F(Meter, APollAtAnyCutReadsOneLineOrTheOther)
{
    const struct {
        const char* first;
        Expected firstReading;
        const char* second;
        Expected secondReading;
    } pairs[] = {
        {"pH  7.01   25.0 C",
         {7.01, 25.0, "pH", Degrees},
         "pH  9.99   31.0 C",
         {9.99, 31.0, "pH", Degrees}},
        {"pH  4.00   19.",
         {4.0, 19.0, "pH", Degrees},
         "pH 10.12   19.",
         {10.12, 19.0, "pH", Degrees}},
        {"pH  7.01   25.0 C", {7.01, 25.0, "pH", Degrees}, " -123mV", {-123.0, NoValue, "mV", ""}},
        {"  -45mV", {-45.0, NoValue, "mV", ""}, "pH  6.86   22.0 C", {6.86, 22.0, "pH", Degrees}},
        {"  -45mV", {-45.0, NoValue, "mV", ""}, "  250mV", {250.0, NoValue, "mV", ""}},
        // A short line is read as it is when its line feed ends it: nothing of the older line.
        {"pH  7.01   25.0 C",
         {7.01, 25.0, "pH", Degrees},
         "pH   8.2",
         {8.2, NoValue, "pH", Degrees}},
    };
    for (const Framing& f : framings)
        for (const auto& p : pairs) {
            const string second = f.before + p.second + f.after;
            const size_t fieldsIn = FieldsInAfter(f, p.second, second);
            for (size_t k = 0; k <= second.size(); ++k) {
                SCOPED_TRACE(string(f.name) + ": \"" + p.second + "\" cut after " +
                             std::to_string(k) + " bytes");
                LibraryStop(false);
                fakeport::Reset();
                LibraryStart();
                fakeport::Feed(f.before + p.first + f.after);
                Measure();
                ASSERT_TRUE(SameReading(p.firstReading)) << ShowReading();

                fakeport::Feed(second.substr(0, k));
                Measure();
                if (fieldsIn != 0 && k >= fieldsIn)
                    EXPECT_TRUE(SameReading(p.secondReading)) << ShowReading();
                else
                    EXPECT_TRUE(SameReading(p.firstReading) || SameReading(p.secondReading))
                        << ShowReading();

                fakeport::Feed(second.substr(k));
                Measure();
                if (fieldsIn != 0)
                    EXPECT_TRUE(SameReading(p.secondReading)) << ShowReading();
                else
                    EXPECT_TRUE(SameReading(p.firstReading) || SameReading(p.secondReading))
                        << ShowReading();
            }
        }
}

// The decode of one line, below the host's NoValue: whether each field read, and its number.
// `text` starts at position 2, after the line feed; the line is blank beyond it.
struct DecodeCase {
    const char* text;
    LineKind kind;
    bool valueRead;
    double value;
    bool temperatureRead;
    double temperature;
};

const DecodeCase decodeCases[] = {
    {"pH  7.01   25.0 C", LineKind::PH, true, 7.01, true, 25.0},
    {" -123mV", LineKind::MV, true, -123.0, false, 0},
    {" -777mV", LineKind::MV, true, -777.0, false, 0}, // a reading of -777 is a reading
    {"pH  -777   25.0 C", LineKind::PH, true, -777.0, true, 25.0},
    {"pH 7.01    25.0 C", LineKind::PH, false, 0, true, 25.0}, // a space after the value
    {"pH  7.01   2x.0 C", LineKind::PH, true, 7.01, false, 0},
    {"pH  7.01", LineKind::PH, true, 7.01, false, 0}, // blank temperature
    {"12 34mV", LineKind::MV, false, 0, false, 0},
    {"hello world", LineKind::Other, false, 0, false, 0},
};

MeterLine LineOf(const string& text)
{
    MeterLine line;
    memset(line.at, ' ', sizeof line.at);
    line.at[1] = '\n';
    for (size_t i = 0; i < text.size() && i + 2 <= LinePositions; ++i)
        line.at[i + 2] = static_cast<unsigned char>(text[i]);
    return line;
}

TEST(DecodeLine, SaysWhetherEachFieldRead)
{
    for (const DecodeCase& c : decodeCases) {
        SCOPED_TRACE(c.text);
        const Reading r = DecodeLine(LineOf(c.text));
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.value.read, c.valueRead);
        if (c.valueRead)
            EXPECT_EQ(r.value.number, c.value);
        EXPECT_EQ(r.temperature.read, c.temperatureRead);
        if (c.temperatureRead)
            EXPECT_EQ(r.temperature.number, c.temperature);
    }
}

// A new line layout is one row of the table: the conductivity row of tests/new_layout.h,
// added to a copy of the meter's table. The decode and the assembler follow the row, and
// nothing else had to change.
using newlayout::Conductivity;
using newlayout::WithConductivity;

// The check on a table refuses what tivprobe could not tell apart or draw: a main label or a
// kind that another row has, a main label that is no CSS class name (a space would make it
// two classes), a reading that does not show its value.
constexpr LineLayout Changed(const char* mainLabel, unsigned kindAfter, const char* shown)
{
    LineLayout row = newlayout::ConductivityRow;
    row.mainLabel = mainLabel;
    row.kind = LineKind(unsigned(Conductivity) + kindAfter);
    row.shown = shown;
    return row;
}
constexpr LineLayout Fine[] = {newlayout::ConductivityRow, Changed("mS-cm_2", 1, "{value} mS")};
constexpr LineLayout SameLabel[] = {newlayout::ConductivityRow, Changed("uS", 1, "{value}")};
constexpr LineLayout SameKind[] = {newlayout::ConductivityRow, Changed("mS", 0, "{value}")};
constexpr LineLayout Spaced[] = {Changed("u S", 0, "{value}")};
constexpr LineLayout Digit[] = {Changed("2uS", 0, "{value}")};
constexpr LineLayout Valueless[] = {Changed("uS", 0, "uS")};
static_assert(SoundLayouts({Fine, 2}));
static_assert(!SoundLayouts({SameLabel, 2}) && !SoundLayouts({SameKind, 2}));
static_assert(!SoundLayouts({Spaced, 1}) && !SoundLayouts({Digit, 1}));
static_assert(!SoundLayouts({Valueless, 1}));

// The bytes of `sent`, one at a time, through an assembler with `layouts` that has just taken
// a line: how many had come when it took the next (0 for none), and that line.
size_t TakenAfter(const string& sent, const LineLayouts& layouts, MeterLine* line)
{
    LineAssembler a = StartAssembler();
    const unsigned char lineFeed = '\n';
    AssembleLine(&a, &lineFeed, 1, line, layouts);
    for (size_t i = 0; i < sent.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(sent[i]);
        if (AssembleLine(&a, &c, 1, line, layouts))
            return i + 1;
    }
    return 0;
}

TEST(LineLayouts, ANewLayoutIsOneRow)
{
    const string line = " 1413uS    25.0 C\r\n";
    MeterLine taken;
    // Its fields are in at position 15, its temperature's last (position 1 was the line feed).
    ASSERT_EQ(TakenAfter(line, WithConductivity, &taken), 14u);
    Reading r = DecodeLine(taken, WithConductivity);
    EXPECT_EQ(r.kind, Conductivity);
    EXPECT_TRUE(r.value.read && r.value.number == 1413.0) << r.value.number;
    EXPECT_TRUE(r.temperature.read && r.temperature.number == 25.0) << r.temperature.number;
    EXPECT_STREQ(r.mainLabel, "uS");
    EXPECT_STREQ(r.tempLabel, Degrees.c_str());

    // The meter's own table does not know it: a line of no row, taken once its keys are in.
    ASSERT_EQ(TakenAfter(line, MeterLayouts, &taken), newlayout::LastKeyPosition() - 1);
    EXPECT_EQ(DecodeLine(taken).kind, LineKind::Other);

    // The meter's lines read as before with the row added.
    for (const DecodeCase& c : decodeCases) {
        SCOPED_TRACE(c.text);
        const Reading withRow = DecodeLine(LineOf(c.text), WithConductivity);
        const Reading meter = DecodeLine(LineOf(c.text));
        EXPECT_EQ(withRow.kind, meter.kind);
        EXPECT_EQ(withRow.value.read, meter.value.read);
        EXPECT_EQ(withRow.value.number, meter.value.number);
        EXPECT_EQ(withRow.temperature.read, meter.temperature.read);
        EXPECT_EQ(withRow.temperature.number, meter.temperature.number);
    }
    for (const oracle::Layout& l : oracle::Layouts)
        EXPECT_EQ(TakenAfter(l.example, WithConductivity, &taken), oracle::LastRead(l.example) - 1)
            << l.example;
}

// Each row of the meter's table reads the example line of its layout as the tests' own table
// says, and the tests' table has a row for each.
TEST(LineLayouts, EveryRowReadsAsTheTestsTableSays)
{
    ASSERT_EQ(MeterLayouts.count, sizeof oracle::Layouts / sizeof oracle::Layouts[0]);
    for (const oracle::Layout& l : oracle::Layouts) {
        SCOPED_TRACE(l.example);
        const Reading r = DecodeLine(LineOf(l.example));
        EXPECT_STREQ(r.mainLabel, l.mainLabel);
        EXPECT_STREQ(r.tempLabel, l.tempLabel);
        EXPECT_TRUE(r.value.read && r.value.number == l.value) << r.value.number;
        EXPECT_EQ(r.temperature.read, l.tempWidth > 0);
        if (l.tempWidth > 0)
            EXPECT_EQ(r.temperature.number, l.temperature);
        MeterLine taken;
        EXPECT_EQ(TakenAfter(l.example, MeterLayouts, &taken), oracle::LastRead(l.example) - 1);
    }
}

TEST_F(Meter, NoDataReadsAsNoValueNotAsZero)
{
    EXPECT_EQ(Measure(), NoValue);
    ExpectReading({NoValue, NoValue, "xxxxxxxx", "xxxxxxx"});
}

TEST_F(Meter, EveryByteOfALongReadIsAssembled)
{
    // 20 lines, 302 bytes, taken in two reads (255 + 47) of one drain: the last line, beyond
    // the 20th byte of its read, must be the one decoded.
    string burst;
    for (int i = 0; i < 19; ++i)
        burst += "\npH  1.00   11.";
    burst += "\npH  6.86   22.\r\n";
    fakeport::Feed(burst);
    EXPECT_EQ(Measure(), 6.86);
    EXPECT_EQ(LibraryMeter().temperature, 22.0);
}

TEST_F(Meter, LinesSplitAcrossReadsJoinUp)
{
    fakeport::Feed("\npH  7.");
    Measure();
    fakeport::Feed("42   18.\r\n");
    EXPECT_EQ(Measure(), 7.42);
    EXPECT_EQ(LibraryMeter().temperature, 18.0);
}

TEST_F(Meter, MoreThanOneReadIsDrained)
{
    // 300 bytes waiting: two reads (255 + 45) in one drain.
    fakeport::Feed(string(290, 'q') + "\n  -12mV\r\n");
    EXPECT_EQ(Measure(), -12.0);
    EXPECT_EQ(fakeport::Pending(), 0u);
    EXPECT_EQ(fakeport::Counted().reads, 2u);
}

TEST_F(Meter, APollThatBringsNoNewLineKeepsTheReading)
{
    fakeport::Feed("\npH  7.01   25.\r\n");
    EXPECT_EQ(Measure(), 7.01);
    EXPECT_EQ(Measure(), 7.01);
    ExpectReading({7.01, 25.0, "pH", Degrees});
}

TEST_F(Meter, UnrecognisedLineKeepsThePreviousDecode)
{
    fakeport::Feed("\n  250mV\r\n");
    Measure();
    fakeport::Feed("xxxxxxxxxxx\r\n");
    EXPECT_EQ(Measure(), 250.0);
    ExpectReading({250.0, NoValue, "mV", ""});
}

TEST_F(Meter, NothingWaitingCostsOneQuery)
{
    fakeport::Feed("\npH  7.01   25.\r\n");
    Measure();
    fakeport::Calls before = fakeport::Counted();
    Measure();
    fakeport::Calls after = fakeport::Counted();
    EXPECT_EQ(after.queries - before.queries, 1u);
    EXPECT_EQ(after.reads - before.reads, 0u);
}

TEST_F(Meter, ALineWaitingCostsQueryReadQuery)
{
    fakeport::Feed("\npH  7.01   25.\r\n");
    fakeport::Calls before = fakeport::Counted();
    Measure();
    fakeport::Calls after = fakeport::Counted();
    EXPECT_EQ(after.queries - before.queries, 2u);
    EXPECT_EQ(after.reads - before.reads, 1u);
}

} // namespace
