// The channel operations through their exports, against a scripted port.
#include "driver/exports.h"
#include "driver/lifecycle.h"
#include "tests/fake_port.h"

#include <gtest/gtest.h>
#include <cfenv>
#include <climits>
#include <string.h>
#include <string>

using namespace tivrel;

namespace {

using std::string;
const char* Degrees = "T(\xB0"
                      "C)";

class Channels : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeport::Reset();
        LibraryStart();
    }
    void TearDown() override { LibraryStop(false); }

    // Sends a line, ended as the meter ends it, and takes a channel-0 reading of it.
    static double Read(const string& line)
    {
        fakeport::Feed(line + "\r\n");
        return ead(0);
    }
    static unsigned PortCalls()
    {
        fakeport::Calls c = fakeport::Counted();
        return c.queries + c.reads;
    }
};

TEST_F(Channels, StateRightAfterLoad)
{
    EXPECT_STREQ(nea(0), "xxxxxxxx");
    EXPECT_STREQ(nea(1), "xxxxxxx");
    EXPECT_EQ(ea(1), -777);
    EXPECT_EQ(ead(1), -777.0);
    EXPECT_EQ(ea(0), -777); // no line yet: no value, not pH 0
    EXPECT_EQ(ead(0), -777.0);
}

// Calls that neither read the port nor change anything: the operations of the channel kinds
// this meter does not have, on any channel, and readings of any channel but 0. What each
// returns is checked in the fault matrix (fault_test.cpp).
struct QuietCall {
    const char* name;
    void (*call)(int32_t channel);
    bool onChannelZero; // quiet on channel 0 too
};
const QuietCall quietCalls[] = {
    {"sa", [](int32_t c) { sa(c, 5); }, true},
    {"sad", [](int32_t c) { sad(c, 5.0); }, true},
    {"nsa", [](int32_t c) { nsa(c); }, true},
    {"nsad", [](int32_t c) { nsad(c); }, true},
    {"rsa", [](int32_t c) { rsa(c); }, true},
    {"rsad", [](int32_t c) { rsad(c); }, true},
    {"eb", [](int32_t c) { eb(c); }, true},
    {"neb", [](int32_t c) { neb(c); }, true},
    {"sb", [](int32_t c) { sb(c, 1); }, true},
    {"nsb", [](int32_t c) { nsb(c); }, true},
    {"rsb", [](int32_t c) { rsb(c); }, true},
    {"psad",
     [](int32_t c) {
         double v = 1.0;
         psad(c, &v);
     },
     true},
    {"ea", [](int32_t c) { ea(c); }, false},
    {"ead", [](int32_t c) { ead(c); }, false},
    {"pead", [](int32_t c) { pead(c); }, false},
};
const int32_t channels[] = {INT_MIN, -1, 0, 1, 2, 7, INT_MAX};

TEST_F(Channels, CallsThatNeitherReadThePortNorChangeAnything)
{
    Read("\npH  7.01   25.");
    fakeport::Feed("  -50mV\r\n"); // would change the labels if anything decoded it
    const unsigned before = PortCalls();
    for (const QuietCall& q : quietCalls) {
        for (int32_t c : channels) {
            if (c == 0 && !q.onChannelZero)
                continue;
            SCOPED_TRACE(::testing::Message() << q.name << "(" << c << ")");
            q.call(c);
            EXPECT_EQ(PortCalls(), before);
        }
    }
    EXPECT_EQ(fakeport::Pending(), 9u);
    EXPECT_EQ(ea(1), 25); // still the pH line's temperature
    EXPECT_STREQ(nead(1), Degrees);
}

TEST_F(Channels, ValuesAndLabelsOfAPhLine)
{
    EXPECT_EQ(Read("\npH  7.01   25."), 7.01);
    EXPECT_EQ(ea(0), 7);
    EXPECT_EQ(ea(1), 25);
    EXPECT_EQ(ead(1), 25.0);
    EXPECT_STREQ(nea(0), "pH");
    EXPECT_STREQ(nead(1), Degrees);
    EXPECT_STREQ(nea(2), "");
    EXPECT_STREQ(nea(-1), "");
}

TEST_F(Channels, MvModeHasNoTemperature)
{
    EXPECT_EQ(Read("\n -123mV\r"), -123.0);
    EXPECT_EQ(ea(0), -123);
    EXPECT_EQ(ea(1), -777);
    EXPECT_STREQ(nea(0), "mV");
    EXPECT_STREQ(nea(1), "");
}

TEST_F(Channels, LabelQueriesDrainWithoutDecoding)
{
    Read("\npH  7.01   25.");
    fakeport::Feed("  -50mV\r\n");
    EXPECT_STREQ(nea(7), ""); // drains the port, whatever the channel
    EXPECT_EQ(fakeport::Pending(), 0u);
    EXPECT_STREQ(nea(0), "pH"); // the mV line is in the frame but not decoded yet
    EXPECT_STREQ(nead(1), Degrees);
    EXPECT_EQ(ea(0), -50); // a channel-0 reading decodes it
    EXPECT_STREQ(nea(0), "mV");
    EXPECT_STREQ(nea(1), "");
}

// Every export that returns a label, and the labels of a pH line and of an mV line.
struct LabelCall {
    const char* name;
    const char* (*call)(int32_t channel);
};
const LabelCall labelCalls[] = {
    {"nea", [](int32_t c) { return nea(c); }},
    {"nead", [](int32_t c) { return nead(c); }},
    {"stdnea", [](int32_t c) { return stdnea(c); }},
    {"stdnead", [](int32_t c) { return stdnead(c); }},
    {"neadouble", [](int32_t c) { return neadouble(c); }},
    {"stdneadouble", [](int32_t c) { return stdneadouble(c); }},
};
const char* const PhLabels[2] = {"pH", Degrees};
const char* const MvLabels[2] = {"mV", ""};

// A label is returned as a copy: a host that writes into the text it was given changes nothing
// that a later query returns.
TEST_F(Channels, AHostWritingIntoALabelChangesNoLaterLabel)
{
    for (const LabelCall& q : labelCalls) {
        for (int32_t c : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << q.name << "(" << c << ")");
            Read("\npH  7.01   25.");
            char* text = const_cast<char*>(q.call(c));
            ASSERT_STREQ(text, PhLabels[c]);
            memset(text, '#', strlen(text));
            EXPECT_STREQ(q.call(c), PhLabels[c]);
            EXPECT_STREQ(nea(c), PhLabels[c]);
        }
    }
}

// The text of a label stays as it was returned until the next label query, whatever arrives
// and is decoded meanwhile.
TEST_F(Channels, ANewLineLeavesALabelAlreadyReturnedAsItWas)
{
    for (const LabelCall& q : labelCalls) {
        for (int32_t c : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << q.name << "(" << c << ")");
            Read("\npH  7.01   25.");
            const char* label = q.call(c);
            const string returned = label;
            ASSERT_EQ(returned, PhLabels[c]);
            EXPECT_EQ(Read("  -50mV"), -50.0); // decoded: the labels are now the mV line's
            titre();
            ea(1);
            pead(0);
            EXPECT_EQ(string(label), returned);
            EXPECT_STREQ(q.call(c), MvLabels[c]);
        }
    }
}

// Rounding to an integer: by the current rounding mode, halves to even under the default,
// as a 64-bit integer of which the low 32 bits are kept; no integer at all gives -777.
struct RoundCase {
    const char* line;
    int32_t nearest, down, up;
};
const RoundCase roundCases[] = {
    {"\npH   6.5   25.", 6, 6, 7},
    {"\npH   7.5   25.", 8, 7, 8},
    {"\npH  -2.5   25.", -2, -3, -2},
    {"\n4.5e9mV", 205032704, 205032704, 205032704},    // 4500000000 - 2^32
    {"\n -3e9mV", 1294967296, 1294967296, 1294967296}, // -3000000000 + 2^32
    {"\n 9e99mV", -777, -777, -777},                   // beyond 64 bits
    {"\n -777mV", -777, -777, -777},
};

TEST_F(Channels, RoundingFollowsTheCallersMode)
{
    for (const RoundCase& c : roundCases) {
        SCOPED_TRACE(c.line);
        Read(c.line);
        EXPECT_EQ(ea(0), c.nearest);
        ASSERT_EQ(fesetround(FE_DOWNWARD), 0);
        EXPECT_EQ(ea(0), c.down);
        ASSERT_EQ(fesetround(FE_UPWARD), 0);
        EXPECT_EQ(stdea(0), c.up);
        ASSERT_EQ(fesetround(FE_TONEAREST), 0);
    }
}

TEST_F(Channels, AddressResultsHoldTheirValueAfterLaterCalls)
{
    Read("\npH  7.01   25.");
    double* value = pead(0);
    double* noValue = psad(3, nullptr); // never read through: a null value is fine
    fakeport::Feed("  -50mV\r\n");
    nea(0);
    ea(1);
    sad(0, 1.0);
    EXPECT_EQ(*value, 7.01);
    EXPECT_EQ(*noValue, -777.0);
    EXPECT_EQ(*pead(1), 25.0);
}

TEST_F(Channels, DoubleFormsRoundTheChannelByTheCallersMode)
{
    Read("\npH  7.01   25.");
    ASSERT_EQ(fesetround(FE_UPWARD), 0);
    EXPECT_EQ(eadouble(0.2), 25.0); // 0.2 rounds up to channel 1
    EXPECT_EQ(sbdouble(TIV_LTR_ARGS(2.4, 0.0)), 3.0);
    ASSERT_EQ(fesetround(FE_TONEAREST), 0);
}

} // namespace
