// tivprobe opens a port as the driver does: the settings of a pseudo-terminal while
// `tivprobe --check` holds it are those it has while the built library holds it, field for
// field, from the same start. The start is what a port may keep from its last user; the probe
// puts it back when it closes the port.
//
// The library is the built shared object, loaded as a host loads it, its port a
// pseudo-terminal bound over its device in a private /dev (tests/host.h); the probe runs
// first, before this process takes that /dev, and is given the pseudo-terminal's own path.
#include "tests/host.h"
#include "tests/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using std::string;

// A new pseudo-terminal's settings with another speed, 7 bits with parity checked and
// stripped, 2 stop bits, flow control, echo, line editing, signals, output processing, and a
// read that waits for 5 bytes.
termios Used(termios t)
{
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    t.c_iflag |= INPCK | ISTRIP | IGNPAR | ICRNL | IXON | IXOFF | IXANY;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    t.c_cc[VMIN] = 5;
    t.c_cc[VTIME] = 3;
    return t;
}

// A pty's two ends share their settings: the master reads and writes the device end's. The
// settings the pseudo-terminal took (it keeps 8 bits and no parity in c_cflag) in `*start`.
bool SetUsed(const Pty& pty, const termios& fresh, termios* start)
{
    termios t = Used(fresh);
    return tcsetattr(pty.master, TCSANOW, &t) == 0 && tcgetattr(pty.master, start) == 0;
}

bool Same(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

string Shown(const termios& t)
{
    char text[160];
    snprintf(text, sizeof text, "iflag %o oflag %o cflag %o lflag %o speed %o/%o min %d time %d",
             unsigned(t.c_iflag), unsigned(t.c_oflag), unsigned(t.c_cflag), unsigned(t.c_lflag),
             unsigned(cfgetispeed(&t)), unsigned(cfgetospeed(&t)), t.c_cc[VMIN], t.c_cc[VTIME]);
    return text;
}

// The settings once they are no longer `start`, within 10 s; `start` itself when they stay.
termios Changed(const Pty& pty, const termios& start)
{
    termios t = start;
    for (int i = 0; i < 1000 && Same(t, start); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tcgetattr(pty.master, &t);
    }
    return t;
}

TEST(ProbePort, TheProbeSetsAPortUpAsTheDriverDoes)
{
    Pty meter;
    ASSERT_TRUE(OpenPty(&meter));
    termios fresh, used;
    ASSERT_EQ(tcgetattr(meter.master, &fresh), 0);
    ASSERT_TRUE(SetUsed(meter, fresh, &used));

    // The probe, on the pseudo-terminal's own path, with nothing sent: it holds the port for
    // the seconds it listens.
    pid_t probe = fork();
    if (probe == 0) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        dup2(null, 2);
        execl(TIVPROBE_PATH, TIVPROBE_PATH, "--check", "--seconds", "2", "--device",
              meter.path.c_str(), TIVREL1_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(probe, 0);
    const termios byProbe = Changed(meter, used);
    int status = 0;
    waitpid(probe, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status " << status;
    ASSERT_FALSE(Same(byProbe, used)) << "the probe changed no setting";
    termios after;
    ASSERT_EQ(tcgetattr(meter.master, &after), 0);
    EXPECT_TRUE(Same(after, used)) << "after the probe: " << Shown(after) << "\n"
                                   << "before it:       " << Shown(used);

    // The library, from the same start.
    string why;
    ASSERT_TRUE(MakePrivateDev(&why)) << why;
    ASSERT_TRUE(ReadyPort(0, &meter, &why)) << why;
    // (Linux refuses, EINVAL, to set these settings through the master end again once the
    // pseudo-terminal has them: they are set only when it has others.)
    termios again;
    ASSERT_EQ(tcgetattr(meter.master, &again), 0);
    if (!Same(again, used))
        ASSERT_TRUE(SetUsed(meter, fresh, &again));
    ASSERT_TRUE(Same(again, used));
    Driver d;
    ASSERT_TRUE(LoadDriver(TIVREL1_PATH, &d));
    termios byDriver;
    tcgetattr(meter.master, &byDriver);
    Unload(&d);

    EXPECT_TRUE(Same(byProbe, byDriver)) << "probe:  " << Shown(byProbe) << "\n"
                                         << "driver: " << Shown(byDriver);
    // And it is the driver's set-up: 4800 baud, raw, a read that ends after 1 s.
    EXPECT_EQ(cfgetispeed(&byDriver), speed_t(B4800));
    EXPECT_EQ(byDriver.c_iflag & (INPCK | ISTRIP | IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(byDriver.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(byDriver.c_cc[VMIN], 0);
    EXPECT_EQ(byDriver.c_cc[VTIME], 10);
    ClosePty(&meter);
}

} // namespace
