// A port that stays silent, against the scripted port and its clock: after 10 s without a
// byte the handle is closed and the port opened again by its name, at most once every 10 s and
// only while the silence lasts; a handle gone stale (an unplugged adapter's, on a driver that
// does not report it) is replaced so. And the debug lines that say each change of the port's
// state, once.
#include "driver/exports.h"
#include "driver/lifecycle.h"
#include "serial/link.h"
#include "tests/fake_port.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include <vector>

using namespace tivrel;

namespace {

using std::string;
using Lines = std::vector<string>;

const char* const PhLine = "pH  7.01   25.0 C\r\n";
const char* const OtherPh = "pH  4.00   20.0 C\r\n";

class Silence : public ::testing::Test {
protected:
    void SetUp() override { fakeport::Reset(); }
    void TearDown() override { LibraryStop(false); }

    // Channel-0 readings every `step` ms for `ms` ms; the clock when a reading first gave
    // `value` (measured from the call), or -1.
    static long PollUntil(double value, uint32_t ms, uint32_t step = 100)
    {
        for (uint32_t t = step; t <= ms; t += step) {
            fakeport::Advance(step);
            if (ead(0) == value)
                return long(t);
        }
        return -1;
    }
    static void PollFor(uint32_t ms, uint32_t step = 100) { PollUntil(-12345.0, ms, step); }

    // Milliseconds between the starts of the open attempts, from the `from`th on.
    static std::vector<uint32_t> Spacing(size_t from = 0)
    {
        const std::vector<uint32_t> at = fakeport::OpenTimes();
        std::vector<uint32_t> gaps;
        for (size_t i = from + 1; i < at.size(); ++i)
            gaps.push_back(at[i] - at[i - 1]);
        return gaps;
    }
};

TEST_F(Silence, AStaleHandleIsReplacedAndTheNewDevicesLineRead)
{
    LibraryStart();
    fakeport::Feed(PhLine);
    ASSERT_EQ(ead(0), 7.01);
    fakeport::GoStale();
    fakeport::Feed(OtherPh); // the adapter plugged in again, behind the stale handle
    const long took = PollUntil(4.0, 20000);
    // The silence is timed from the first poll that found nothing: 10 s, then the next poll.
    EXPECT_GE(took, 10000);
    EXPECT_LE(took, 10100);
    EXPECT_EQ(ea(1), 20);
    EXPECT_EQ(fakeport::Counted().opens, 2u);
    EXPECT_EQ(fakeport::Counted().closes, 1u);
    EXPECT_EQ(fakeport::OpenedName(), "Com1:");
    EXPECT_EQ(fakeport::OpenedMode(), "baud=4800 parity=n data=8 stop=1");
}

TEST_F(Silence, AStaleHandleWithNoDeviceBehindItGivesNoValueThenReadingsWhenItReturns)
{
    LibraryStart();
    fakeport::Feed(PhLine);
    ASSERT_EQ(ead(0), 7.01);
    fakeport::GoStale();
    fakeport::SetOpenFails(true); // removed, and nothing in its place
    const long gone = PollUntil(-777.0, 20000);
    EXPECT_GE(gone, 10000);
    EXPECT_LE(gone, 10100);
    EXPECT_STREQ(nea(0), "xxxxxxxx");
    EXPECT_EQ(PollUntil(7.01, 5000), -1);

    // Back: tried again every second, as any lost port.
    fakeport::SetOpenFails(false);
    fakeport::Feed(OtherPh);
    const long back = PollUntil(4.0, 5000);
    EXPECT_GE(back, 0);
    EXPECT_LE(back, 1100);
}

TEST_F(Silence, ASilentHealthyPortKeepsItsReadingAndIsOpenedAgainEvery10Seconds)
{
    LibraryStart();
    fakeport::Feed(PhLine);
    ASSERT_EQ(ead(0), 7.01);
    for (int period = 0; period < 12; ++period) {
        PollFor(10000);
        EXPECT_EQ(ead(0), 7.01) << period;
        EXPECT_EQ(ea(1), 25);
        EXPECT_STREQ(nea(0), "pH");
    }
    // One reopen per 10 s of silence (the last at 120 s), each one a close and an open of the
    // same name.
    const fakeport::Calls c = fakeport::Counted();
    EXPECT_EQ(c.opens, 1u + 12u);
    EXPECT_EQ(c.closes, 12u);
    EXPECT_EQ(Spacing(1), std::vector<uint32_t>(11, 10000));
    EXPECT_EQ(fakeport::OpenedName(), "Com1:");

    // A host that polls seldom: an hour without a poll, then one reopen, not 360.
    fakeport::Advance(3600 * 1000);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ead(0), 7.01);
    EXPECT_EQ(fakeport::Counted().opens, 14u);
}

// A meter that sends at its own pace: the silence never reaches 10 s, so the port is never
// opened again, whatever the host's polling.
struct Pace {
    const char* what;
    uint32_t lineEvery, pollEvery;
};
const Pace paces[] = {
    {"a line every 5 s, polled every 100 ms", 5000, 100},
    {"a line every 9.8 s, polled every 100 ms", 9800, 100},
    {"a line every 5 s, polled every 3 s", 5000, 3000},
};

TEST_F(Silence, AMeterThatKeepsSendingIsNeverOpenedAgain)
{
    for (const Pace& p : paces) {
        SCOPED_TRACE(p.what);
        fakeport::Reset();
        LibraryStart();
        uint32_t sinceLine = p.lineEvery;
        for (uint32_t t = 0; t < 60000; t += p.pollEvery) {
            if (sinceLine >= p.lineEvery) {
                fakeport::Feed(PhLine);
                sinceLine = 0;
            }
            ead(0);
            fakeport::Advance(p.pollEvery);
            sinceLine += p.pollEvery;
        }
        EXPECT_EQ(fakeport::Counted().opens, 1u);
        EXPECT_EQ(fakeport::Counted().closes, 0u);
        LibraryStop(false);
    }
}

TEST_F(Silence, AByteEndsTheSilenceAndALineThatStraddlesAReopenStillReads)
{
    LibraryStart();
    fakeport::Feed(PhLine);
    ASSERT_EQ(ead(0), 7.01);
    PollFor(9900);
    fakeport::Feed("pH  5."); // the silence ends: timed afresh from the next empty poll
    PollFor(9900);
    EXPECT_EQ(fakeport::Counted().opens, 1u);
    PollFor(300); // now 10 s silent: opened again, the half line kept
    EXPECT_EQ(fakeport::Counted().opens, 2u);
    fakeport::Feed("55   25.0 C\r\n");
    EXPECT_EQ(ead(0), 5.55);
}

TEST_F(Silence, NoPollReadsTheClockMoreThanOnceUnlessItOpens)
{
    LibraryStart();
    fakeport::Feed(PhLine);
    ASSERT_EQ(ead(0), 7.01);
    for (int i = 0; i < 300; ++i) {
        fakeport::Advance(100);
        const fakeport::Calls before = fakeport::Counted();
        ead(0);
        const fakeport::Calls after = fakeport::Counted();
        const unsigned opens = after.opens - before.opens;
        EXPECT_EQ(after.queries - before.queries, 1u);
        EXPECT_EQ(after.clockReads - before.clockReads, 1 + opens) << i;
    }
}

// The debug lines: one for each change of the port's state, and none for ordinary polls.
TEST_F(Silence, EachChangeOfThePortsStateIsSaidOnce)
{
    LibraryStart("/lib/tivrel12.so");
    EXPECT_EQ(fakeport::NewlySaid(), Lines{"tivrel12: COM12 opened (baud=4800 parity=n data=8 stop=1)"});
    fakeport::Feed(PhLine);
    PollFor(5000);
    EXPECT_EQ(fakeport::NewlySaid(), Lines{});

    fakeport::Unplug();
    fakeport::SetError(22);
    PollFor(5000); // fails every second: said once
    EXPECT_EQ(fakeport::NewlySaid(),
              (Lines{"tivrel12: COM12 lost (error 22); trying again every 1 s",
                     "tivrel12: COM12 cannot be opened: error 22"}));
    fakeport::SetError(5);
    PollFor(3000);
    EXPECT_EQ(fakeport::NewlySaid(),
              Lines{"tivrel12: COM12 cannot be opened: error 5 (access denied)"});
    fakeport::PlugIn();
    fakeport::Feed(PhLine);
    EXPECT_GE(PollUntil(7.01, 2000), 0);
    EXPECT_EQ(fakeport::NewlySaid(), Lines{"tivrel12: COM12 back"});

    PollFor(45000); // silent: opened again four times, said once
    EXPECT_EQ(fakeport::NewlySaid(), Lines{"tivrel12: COM12 silent for 10 s; opened again"});
    fakeport::Feed(PhLine);
    PollFor(5000);
    EXPECT_EQ(fakeport::NewlySaid(), Lines{});
    PollFor(10000); // another silence
    EXPECT_EQ(fakeport::NewlySaid(), Lines{"tivrel12: COM12 silent for 10 s; opened again"});

    // Lines of no layout: said once, and again once a meter line has read in between.
    for (int i = 0; i < 3; ++i) {
        fakeport::Feed("hello world 123\r\n");
        ead(0);
    }
    EXPECT_EQ(fakeport::NewlySaid(), Lines{"tivrel12: lines in another layout arrive on COM12"});
    fakeport::Feed(PhLine);
    EXPECT_EQ(ead(0), 7.01);
    fakeport::Feed("hello world 123\r\n");
    ead(0);
    EXPECT_EQ(fakeport::NewlySaid(), Lines{"tivrel12: lines in another layout arrive on COM12"});
}

TEST_F(Silence, APortThatCannotBeOpenedAtLoadIsSaidSoAndOpenedOnceItCan)
{
    fakeport::SetOpenFails(true);
    LibraryStart("tivrel1.so");
    PollFor(5000);
    EXPECT_EQ(fakeport::NewlySaid(), Lines{"tivrel1: COM1 cannot be opened: error 5 (access denied)"});
    fakeport::SetOpenFails(false);
    PollFor(1500);
    EXPECT_EQ(fakeport::NewlySaid(), Lines{"tivrel1: COM1 opened (baud=4800 parity=n data=8 stop=1)"});
}

// A name that gives no port: the build's own port, and the debug output says why.
struct Named {
    const char* path;
    const char* said;
};
const Named names[] = {
    {nullptr, "tivrel: name not read whole; opening COM1, the port of this build"},
    {"C:\\lab\\meter.so", "tivrel: no port in the file's name; opening COM1, the port of this build"},
};

TEST_F(Silence, ANameThatGivesNoPortOpensTheBuildsPortAndSaysSo)
{
    for (const Named& n : names) {
        SCOPED_TRACE(n.said);
        fakeport::Reset();
        LibraryStart(n.path);
        EXPECT_EQ(fakeport::NewlySaid(), (Lines{n.said, "tivrel: COM1 opened (baud=4800 parity=n data=8 stop=1)"}));
        EXPECT_EQ(fakeport::OpenedName(), "Com1:");
        LibraryStop(false);
    }
}

} // namespace
