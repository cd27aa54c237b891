// A port that comes and goes, against the scripted port and its clock: a failed query closes the
// dead port and takes the readings with it; while no port is open, a poll tries to open it
// again at most once a second, less often after slow attempts; a port opened again is read
// afresh.
#include "driver/exports.h"
#include "driver/lifecycle.h"
#include "tests/fake_port.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include <vector>

using namespace tivrel;

namespace {

using std::string;

const char* const PhLine = "pH  7.01   25.0 C\r\n";

class Reconnect : public ::testing::Test {
protected:
    void SetUp() override { fakeport::Reset(); }
    void TearDown() override { LibraryStop(false); }

    // The picture of "no line since the load": no value on both channels, the start labels.
    static void ExpectNoValue()
    {
        EXPECT_EQ(ead(0), -777.0);
        EXPECT_EQ(ea(0), -777);
        EXPECT_EQ(ea(1), -777);
        EXPECT_STREQ(nea(0), "xxxxxxxx");
        EXPECT_STREQ(nea(1), "xxxxxxx");
    }

    // Channel-0 readings every `step` ms for `ms` ms; true if any gave a value.
    static bool PollFor(uint32_t ms, uint32_t step = 100)
    {
        bool value = false;
        for (uint32_t t = 0; t < ms; t += step) {
            fakeport::Advance(step);
            value = ead(0) != -777.0 || value;
        }
        return value;
    }

    // Milliseconds from each open attempt's start to the next one's, load included.
    static std::vector<uint32_t> Spacing()
    {
        const std::vector<uint32_t> at = fakeport::OpenTimes();
        std::vector<uint32_t> gaps;
        for (size_t i = 1; i < at.size(); ++i)
            gaps.push_back(at[i] - at[i - 1]); // unsigned: right across the wrap-round
        return gaps;
    }
};

// One row per way of finding the port lost: which call polls, and what the meter state held.
struct Loss {
    const char* what;
    const char* before;     // sent and read before the loss
    const char* afterwards; // sent, not yet read, when the port goes
    bool byLabel;           // the loss is met by a label query, not by a reading
};
const Loss losses[] = {
    {"after a pH reading", "pH  7.01   25.0 C\r\n", "", false},
    {"after an mV reading", " -123mV\r\n", "", false},
    {"half a line taken in", "pH  7.01   25.0 C\r\npH  8.", "", false},
    {"a line queued and lost with the port", "pH  7.01   25.0 C\r\n", " -123mV\r\n", false},
    {"met by a label query", "pH  7.01   25.0 C\r\n", "", true},
};

TEST_F(Reconnect, AFailedQueryClosesThePortAndLeavesNoValue)
{
    for (const Loss& l : losses) {
        SCOPED_TRACE(l.what);
        fakeport::Reset();
        LibraryStart();
        fakeport::Feed(l.before);
        ASSERT_NE(ead(0), -777.0);
        fakeport::Feed(l.afterwards);
        fakeport::Unplug();

        const fakeport::Calls before = fakeport::Counted();
        if (l.byLabel)
            EXPECT_STREQ(nea(0), "xxxxxxxx");
        else
            EXPECT_EQ(ead(0), -777.0); // the first poll after the loss already has no value
        const fakeport::Calls after = fakeport::Counted();
        EXPECT_EQ(after.closes - before.closes, 1u);
        EXPECT_EQ(after.queries - before.queries, 1u);
        EXPECT_EQ(after.reads - before.reads, 0u);
        EXPECT_FALSE(fakeport::IsOpen());
        ExpectNoValue();

        // Unloading does not close the dead handle a second time.
        LibraryStop(false);
        EXPECT_EQ(fakeport::Counted().closes, after.closes);
    }
}

TEST_F(Reconnect, AnIdlePollOnAnOpenPortIsOneQueryAndOneClockReading)
{
    LibraryStart();
    fakeport::Feed(PhLine);
    ASSERT_EQ(ead(0), 7.01);
    const fakeport::Calls before = fakeport::Counted();
    for (int i = 0; i < 100; ++i) {
        fakeport::Advance(50);
        ead(0);
    }
    const fakeport::Calls after = fakeport::Counted();
    EXPECT_EQ(after.queries - before.queries, 100u);
    EXPECT_EQ(after.clockReads - before.clockReads, 100u);
    EXPECT_EQ(after.reads - before.reads, 0u);
    EXPECT_EQ(after.opens - before.opens, 0u);
}

// The device is missing from the load on. Polls every 100 ms for 5.5 s: an open attempt every
// second, each made by one poll; the others read the clock once and touch nothing else. Rows
// start the clock where its 32-bit count wraps round at different points of the run.
struct Start {
    const char* what;
    uint32_t clock;
};
const Start starts[] = {
    {"clock far from the wrap-round", 5000},
    {"wrap-round between the load and the first attempt", 0xFFFFFFFF - 300},
    {"wrap-round exactly at an attempt", 0xFFFFFFFF - 2999},
    {"wrap-round mid-run", 0xFFFFFFFF - 2500},
};

TEST_F(Reconnect, AMissingPortIsTriedAtMostOnceASecondAcrossTheWrapRound)
{
    for (const Start& s : starts) {
        SCOPED_TRACE(s.what);
        fakeport::Reset();
        fakeport::SetClock(s.clock);
        fakeport::SetOpenFails(true);
        LibraryStart();
        for (int i = 0; i < 55; ++i) {
            fakeport::Advance(100);
            const fakeport::Calls before = fakeport::Counted();
            EXPECT_EQ(ead(0), -777.0);
            const fakeport::Calls after = fakeport::Counted();
            const unsigned opens = after.opens - before.opens;
            EXPECT_LE(opens, 1u);
            // One clock reading, and one more to time an attempt.
            EXPECT_EQ(after.clockReads - before.clockReads, 1 + opens);
            EXPECT_EQ(after.queries - before.queries, 0u);
            EXPECT_EQ(after.reads - before.reads, 0u);
        }
        EXPECT_EQ(Spacing(), std::vector<uint32_t>(5, 1000));
        LibraryStop(false);
    }
}

// An open that blocks for 2 s (a Bluetooth port whose device is off): the wait after each
// such attempt doubles, from 2 s up to 60 s; one quick attempt brings it back to 1 s.
TEST_F(Reconnect, SlowOpensSpaceTheAttemptsOut)
{
    fakeport::SetOpenFails(true);
    fakeport::SetOpenTakes(2000);
    LibraryStart(); // blocks 2 s too, and counts as the first slow attempt
    PollFor(200 * 1000);
    const uint32_t took = 2000;
    const std::vector<uint32_t> slow = {2000 + took,  4000 + took,  8000 + took, 16000 + took,
                                        32000 + took, 60000 + took, 60000 + took};
    EXPECT_EQ(Spacing(), slow);

    fakeport::SetOpenTakes(0); // the next attempt, 60 s on, is quick
    PollFor(65 * 1000);
    const std::vector<uint32_t> gaps = Spacing();
    ASSERT_GE(gaps.size(), slow.size() + 3);
    EXPECT_EQ(std::vector<uint32_t>(gaps.begin(), gaps.begin() + slow.size()), slow);
    EXPECT_EQ(gaps[slow.size()], 60000 + took);
    for (size_t i = slow.size() + 1; i < gaps.size(); ++i)
        EXPECT_EQ(gaps[i], 1000u) << i;
}

TEST_F(Reconnect, ThePortOpenedAgainIsReadAfreshFromItsNextLine)
{
    LibraryStart();
    // A whole line, then the start of the next, whose end is lost with the port.
    fakeport::Feed("pH  7.01   25.0 C\r\npH  8.0");
    ASSERT_EQ(ead(0), 7.01);
    fakeport::Unplug();
    EXPECT_EQ(ead(0), -777.0);
    fakeport::PlugIn();
    EXPECT_FALSE(PollFor(1000)); // the attempt is due one second after the loss
    ASSERT_TRUE(fakeport::IsOpen());
    EXPECT_EQ(fakeport::Counted().opens, 2u);
    // The reopen asks for what the load asked for.
    EXPECT_EQ(fakeport::OpenedName(), "Com1:");
    EXPECT_EQ(fakeport::OpenedMode(), "baud=4800 parity=n data=8 stop=1");
    EXPECT_EQ(fakeport::OpenedTimeout(), 1000u);

    // The new port starts mid-line: that tail, continued after the lost start, would read as
    // pH 8.01. It is no line of its own, so nothing is read until the next whole line.
    fakeport::Feed("1   25.0 C\r\n");
    ExpectNoValue();
    fakeport::Feed("pH  4.00   20.0 C\r\n");
    EXPECT_EQ(ead(0), 4.0);
    EXPECT_EQ(ea(1), 20);
    EXPECT_STREQ(nea(0), "pH");
}

TEST_F(Reconnect, OpensThatFailAgainKeepNoValue)
{
    LibraryStart();
    fakeport::Feed(PhLine);
    ASSERT_EQ(ead(0), 7.01);
    fakeport::Unplug();
    EXPECT_EQ(ead(0), -777.0);
    EXPECT_FALSE(PollFor(10 * 1000));
    ExpectNoValue();
    EXPECT_EQ(fakeport::Counted().opens, 1u + 10u);

    // Back for a moment, with a line, and gone again before the line was read: it is not.
    fakeport::PlugIn();
    PollFor(1000);
    ASSERT_TRUE(fakeport::IsOpen());
    fakeport::Feed(PhLine);
    fakeport::Unplug();
    EXPECT_FALSE(PollFor(5 * 1000));
    ExpectNoValue();
}

TEST_F(Reconnect, APortBusyAtLoadIsTakenWhenFreed)
{
    fakeport::SetOpenFails(true); // another program has it
    LibraryStart();
    EXPECT_FALSE(PollFor(3000));
    ExpectNoValue();
    fakeport::SetOpenFails(false); // let go
    PollFor(1000);
    EXPECT_TRUE(fakeport::IsOpen());
    fakeport::Feed(" -123mV\r\n");
    EXPECT_EQ(ead(0), -123.0);
    EXPECT_STREQ(nea(0), "mV");
}

} // namespace
