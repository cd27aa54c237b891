// The built shared objects, loaded with dlopen as a host loads them. Their ports, COM1 and
// COM2, are /dev/ttyS0 and /dev/ttyS1; inside a private mount namespace this test binds a
// pseudo-terminal over each, and checks that the bind took before any library is loaded, so
// the machine's real serial devices are never opened (tests/host.h).
#include "tests/host.h"
#include "tests/pty.h"
#include "tests/skip.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::string;

Pty meters[2]; // COM1, COM2
string skipReason;

class Library : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MakePrivateDev(&skipReason); }

    void SetUp() override
    {
        if (!skipReason.empty())
            SKIP_OR_FAIL_UNDER_CI(skipReason);
        // Never load a library unless both ports are our pseudo-terminals.
        for (int n = 0; n < 2; ++n) {
            string why;
            ASSERT_TRUE(ReadyPort(n, &meters[n], &why)) << why;
        }
    }
};

TEST_F(Library, EachBuildReadsItsOwnPortAndTellsWhichItIs)
{
    Driver one, two;
    ASSERT_TRUE(Load(TIVREL1_PATH, &one));
    ASSERT_TRUE(Load(TIVREL2_PATH, &two));
    EXPECT_STREQ(one.titre(), "phm\xE8tre Handylab2 en Com1:");
    EXPECT_STREQ(two.titre(), "phm\xE8tre Handylab2 en Com2:");
    EXPECT_STREQ(one.detail(),
                 "DLL pour phm\xE8tre Schott Handylab2 en com1:, par Vosquet, le 23 janvier 2003");
    EXPECT_STREQ(two.detail(),
                 "DLL pour phm\xE8tre Schott Handylab2 en com2:, par Vosquet, le 23 janvier 2003");

    ASSERT_TRUE(SendToPort(meters[0], "pH  7.01   25.0 C\r\n"));
    ASSERT_TRUE(SendToPort(meters[1], "  -42mV\r\n"));
    EXPECT_EQ(ReadUntil(one, 7.01), 7.01);
    EXPECT_EQ(ReadUntil(two, -42.0), -42.0);
    EXPECT_EQ(one.ea(1), 25);
    EXPECT_EQ(two.ea(1), -777);
    EXPECT_STREQ(one.nea(0), "pH");
    EXPECT_STREQ(two.nea(0), "mV");

    Unload(&one);
    Unload(&two);
    EXPECT_EQ(SentByPort(meters[0]), "");
    EXPECT_EQ(SentByPort(meters[1]), "");
}

TEST_F(Library, LabelQueriesDrainThePortButOnlyAReadingDecodes)
{
    Driver d;
    ASSERT_TRUE(Load(TIVREL1_PATH, &d));
    ASSERT_TRUE(SendToPort(meters[0], "pH  7.01   25.0 C\r\n"));
    ASSERT_EQ(ReadUntil(d, 7.01), 7.01);

    ASSERT_TRUE(SendToPort(meters[0], "  -42mV\r\n"));
    ASSERT_EQ(WaitUntilQueued(meters[0], 9), 9);
    EXPECT_STREQ(d.nea(0), "pH"); // the mV line is taken in, not decoded
    EXPECT_STREQ(d.nea(1), "T(\xB0"
                           "C)");
    EXPECT_EQ(Queued(meters[0]), 0); // nothing is left queued at the device
    EXPECT_EQ(d.ea(0), -42);
    EXPECT_STREQ(d.nea(0), "mV");
    EXPECT_STREQ(d.nea(1), "");
    Unload(&d);
}

// A meter that prints on a key press begins its line with the line feed, ends it with CR and
// sends nothing more: each line is read at the first poll after it, not when the next arrives.
TEST_F(Library, LinesThatBeginWithTheirLineFeedAreReadAtTheFirstPollAfterThem)
{
    Driver d;
    ASSERT_TRUE(Load(TIVREL1_PATH, &d));
    const struct {
        string line;
        double main;
        int temperature;
    } presses[] = {
        {"\npH  7.01   25.\r", 7.01, 25},
        {"\npH  6.50   24.\r", 6.5, 24},
        {"\n -123mV\r", -123.0, -777},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.line);
        ASSERT_TRUE(SendToPort(meters[0], p.line));
        ASSERT_EQ(WaitUntilQueued(meters[0], int(p.line.size())), int(p.line.size()));
        EXPECT_EQ(d.ead(0), p.main);
        EXPECT_EQ(d.ea(1), p.temperature);
    }
    Unload(&d);
    EXPECT_EQ(SentByPort(meters[0]), "");
}

} // namespace
