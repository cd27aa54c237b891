// The built shared objects with a port that comes and goes, as a USB serial adapter does when
// it is unplugged and plugged in again: the port's device (COM1, /dev/ttyS0 in the private /dev
// of tests/host.h) hangs up, is removed, and a new pseudo-terminal takes its place. Or it goes
// stale, as on a driver that does not report the unplug: the old device stays open and
// silent while the port's name leads to a new one. And the debug lines on standard error.
#include "tests/host.h"
#include "tests/pty.h"
#include "tests/skip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

namespace {

using std::string;
using Clock = std::chrono::steady_clock;

const char* const Line = "pH  7.01   25.0 C\r\n";
const char* const NextLine = "pH  4.00   20.0 C\r\n";
string skipReason;

class LibraryReconnect : public ::testing::Test {
protected:
    Pty meter; // COM1's meter
    Driver d;

    static void SetUpTestSuite() { MakePrivateDev(&skipReason); }

    void SetUp() override
    {
        if (!skipReason.empty())
            SKIP_OR_FAIL_UNDER_CI(skipReason);
        ASSERT_NO_FATAL_FAILURE(Plug());
    }
    void TearDown() override
    {
        Unload(&d);
        ClosePty(&meter);
    }

    // A new pseudo-terminal in the port's place (the device file made again if it is gone).
    // Raw from the start, as the line of a serial adapter is: a new pty's line discipline
    // would otherwise echo, and turn CR into LF in, what arrives before the library sets it.
    void Plug() { PlugAs(&meter); }
    static void PlugAs(Pty* device)
    {
        string why;
        ASSERT_TRUE(ReadyPort(0, device, &why)) << why;
        int fd = open(device->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t;
        const bool raw = tcgetattr(fd, &t) == 0 && (cfmakeraw(&t), tcsetattr(fd, TCSANOW, &t) == 0);
        close(fd);
        ASSERT_TRUE(raw);
    }

    // No device at the port's path at all.
    static void RemoveDevice()
    {
        umount2(SerialDevices[0], MNT_DETACH);
        ASSERT_EQ(unlink(SerialDevices[0]), 0);
        ASSERT_NE(access(SerialDevices[0], F_OK), 0);
    }

    // Sends a line and polls until it is read; the milliseconds that took, or -1 after 5 s.
    long SendAndTime(const char* line, double value)
    {
        const Clock::time_point sent = Clock::now();
        if (!SendToPort(meter, line))
            return -1;
        for (;;) {
            const long ms = long(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
            if (d.ead(0) == value)
                return ms;
            if (ms > 5000)
                return -1;
            usleep(1000);
        }
    }

    // Polls every 10 ms until a reading gives `value`, for `ms` at most; the milliseconds that
    // took, or -1. Every reading before it must be `before`.
    long PollUntil(double value, long ms, double before)
    {
        const Clock::time_point start = Clock::now();
        for (;;) {
            const long took = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       Clock::now() - start)
                                       .count());
            const double v = d.ead(0);
            if (v == value)
                return took;
            EXPECT_EQ(v, before) << "after " << took << " ms";
            if (took > ms || v != before)
                return -1;
            usleep(10000);
        }
    }

    // Polls for `ms` milliseconds, every millisecond; true if any poll gave a value.
    bool PollFor(long ms)
    {
        bool value = false;
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < std::chrono::milliseconds(ms)) {
            value = d.ead(0) != -777.0 || value;
            usleep(1000);
        }
        return value;
    }
};

TEST_F(LibraryReconnect, AHungUpPortReadsNoValueAndANewOneInItsPlaceIsRead)
{
    ASSERT_TRUE(LoadDriver(TIVREL1_PATH, &d));
    ASSERT_TRUE(SendToPort(meter, Line));
    ASSERT_EQ(ReadUntil(d, 7.01), 7.01);

    // Unplugged, half-way through a line: the very next poll has no value, and so do the
    // polls after it while nothing is in the port's place.
    ASSERT_TRUE(SendToPort(meter, "pH  8.0"));
    ASSERT_EQ(WaitUntilQueued(meter, 7), 7);
    ClosePty(&meter);
    ExpectNoValue(d);
    EXPECT_FALSE(PollFor(1500));

    // Plugged in again, as a new device: its next line is read within 1.5 s, on its own.
    ASSERT_NO_FATAL_FAILURE(Plug());
    const long took = SendAndTime(NextLine, 4.0);
    EXPECT_GE(took, 0) << "the line of the new device was never read";
    EXPECT_LE(took, 1500);
    EXPECT_EQ(d.ea(1), 20);
    EXPECT_STREQ(d.nea(0), "pH");
    EXPECT_EQ(SentByPort(meter), "");
}

TEST_F(LibraryReconnect, APortWithNoDeviceAtLoadIsReadOnceOneIsThere)
{
    ClosePty(&meter);
    ASSERT_NO_FATAL_FAILURE(RemoveDevice());
    ASSERT_TRUE(LoadDriver(TIVREL1_PATH, &d));
    EXPECT_FALSE(PollFor(1500));
    ExpectNoValue(d);

    ASSERT_NO_FATAL_FAILURE(Plug());
    const long took = SendAndTime(Line, 7.01);
    EXPECT_GE(took, 0) << "the line of the device plugged in after the load was never read";
    EXPECT_LE(took, 1500);
    EXPECT_EQ(d.ea(1), 25);

    // And once more: removed altogether, then back.
    ClosePty(&meter);
    ASSERT_NO_FATAL_FAILURE(RemoveDevice());
    ExpectNoValue(d);
    ASSERT_NO_FATAL_FAILURE(Plug());
    EXPECT_LE(SendAndTime(NextLine, 4.0), 1500);
    EXPECT_EQ(SentByPort(meter), "");
}

TEST_F(LibraryReconnect, APortBusyAtLoadIsTakenOnceFreed)
{
    // Another program has the port, locked.
    int other = open(SerialDevices[0], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(LoadDriver(TIVREL1_PATH, &d));
    ASSERT_TRUE(SendToPort(meter, Line));
    ASSERT_EQ(WaitUntilQueued(meter, 19), 19);
    EXPECT_FALSE(PollFor(1200));
    EXPECT_EQ(Queued(meter), 19); // not read while the other program has the port

    close(other);
    const long took = SendAndTime(NextLine, 4.0);
    EXPECT_GE(took, 0) << "the port was not taken once freed";
    EXPECT_LE(took, 1500);
    EXPECT_EQ(SentByPort(meter), "");
}

// The adapter unplugged on a driver that does not report it: the old device stays open and
// says nothing more, and the port's name leads to the adapter plugged in again. The library
// opens the name anew after 10 s of silence and reads the new device; the old reading stays
// until then.
TEST_F(LibraryReconnect, AStaleDeviceIsLeftForTheOneThePortsNameNowLeadsTo)
{
    ASSERT_TRUE(LoadDriver(TIVREL1_PATH, &d));
    ASSERT_TRUE(SendToPort(meter, Line));
    ASSERT_EQ(ReadUntil(d, 7.01), 7.01);

    Pty fresh;
    ASSERT_NO_FATAL_FAILURE(PlugAs(&fresh));
    ASSERT_TRUE(SendToPort(fresh, NextLine));
    const long took = PollUntil(4.0, 12000, 7.01);
    EXPECT_GE(took, 0) << "the new device's line was not read within 12 s";
    EXPECT_EQ(d.ea(1), 20);
    EXPECT_EQ(SentByPort(meter), "");
    EXPECT_EQ(SentByPort(fresh), "");
    ClosePty(&fresh);
}

TEST_F(LibraryReconnect, AStaleDeviceWithNothingInItsPlaceGivesNoValueUntilOneComes)
{
    ASSERT_TRUE(LoadDriver(TIVREL1_PATH, &d));
    ASSERT_TRUE(SendToPort(meter, Line));
    ASSERT_EQ(ReadUntil(d, 7.01), 7.01);

    ASSERT_NO_FATAL_FAILURE(RemoveDevice()); // the old device stays open
    const long gone = PollUntil(-777.0, 12000, 7.01);
    EXPECT_GE(gone, 0) << "still a value 12 s after the device went";
    ExpectNoValue(d);

    Pty fresh;
    ASSERT_NO_FATAL_FAILURE(PlugAs(&fresh));
    ASSERT_TRUE(SendToPort(fresh, NextLine));
    EXPECT_GE(PollUntil(4.0, 3000, -777.0), 0) << "the device that came back was not read";
    EXPECT_EQ(SentByPort(meter), "");
    EXPECT_EQ(SentByPort(fresh), "");
    ClosePty(&fresh);
}

// Standard error, caught in a file while `run` runs.
template <typename Run>
string StandardError(Run run)
{
    fflush(stderr);
    char path[] = "/tmp/tivrel-stderr.XXXXXX";
    const int file = mkstemp(path);
    const int saved = dup(2);
    if (file < 0 || saved < 0)
        return "cannot catch standard error";
    unlink(path);
    dup2(file, 2);
    run();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    string text;
    char buf[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(file);
    return text;
}

// With TIVREL_DEBUG set, each change of the port's state is one line on standard error, and
// ordinary polls say nothing; without it, nothing at all.
TEST_F(LibraryReconnect, TheDebugLinesGoToStandardErrorWhenAskedFor)
{
    struct Case {
        bool asked;
        const char* said;
    };
    const Case cases[] = {
        // The device of a closed pseudo-terminal, still bound over the port, fails its open
        // with EIO (5) until the new one is bound there.
        {true, "tivrel1: COM1 opened (baud=4800 parity=n data=8 stop=1)\n"
               "tivrel1: COM1 lost (error 5); trying again every 1 s\n"
               "tivrel1: COM1 cannot be opened: error 5\n"
               "tivrel1: COM1 back\n"},
        {false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked ? "TIVREL_DEBUG=1" : "TIVREL_DEBUG unset");
        if (c.asked)
            setenv("TIVREL_DEBUG", "1", 1);
        else
            unsetenv("TIVREL_DEBUG");
        const string said = StandardError([&] {
            ASSERT_TRUE(LoadDriver(TIVREL1_PATH, &d));
            ASSERT_TRUE(SendToPort(meter, Line));
            ASSERT_EQ(ReadUntil(d, 7.01), 7.01);
            EXPECT_TRUE(PollFor(1000));
            ClosePty(&meter);
            EXPECT_FALSE(PollFor(2500)); // two attempts fail: said once
            ASSERT_NO_FATAL_FAILURE(Plug());
            EXPECT_GE(SendAndTime(NextLine, 4.0), 0);
            EXPECT_TRUE(PollFor(1000));
            Unload(&d);
        });
        EXPECT_EQ(said, c.said);
    }
    unsetenv("TIVREL_DEBUG");
}

} // namespace
