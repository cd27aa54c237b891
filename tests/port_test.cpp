// The POSIX serial link against real pseudo-terminals.
#include "base/text.h"
#include "serial/port.h"
#include "serial/port_posix.h"
#include "serial/link.h"
#include "serial/mode.h"
#include "tests/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace tivrel;

namespace {

using std::string;

class Port : public ::testing::Test {
protected:
    Pty meter;
    void SetUp() override
    {
        ASSERT_TRUE(OpenPty(&meter));
        Open("baud=4800 parity=n data=8 stop=1");
    }
    void TearDown() override
    {
        ClosePort();
        ClosePty(&meter);
    }
    void Open(const char* mode)
    {
        ClosePort();
        SetText(PortName, PortNameCapacity, meter.path.c_str());
        SetText(PortMode, PortModeCapacity, mode);
        OpenPort();
    }
    // Bytes written to the master reach the device's input queue shortly after.
    static bool WaitUntilWaiting(unsigned n)
    {
        for (int i = 0; i < 2000; ++i) {
            if (BytesWaiting() == n)
                return true;
            usleep(1000);
        }
        return false;
    }
    static string Read()
    {
        Received r = ReadQueued(BytesWaiting());
        return string(reinterpret_cast<const char*>(r.data), r.length);
    }
    // What the device end wrote, read at the master until the device end is closed: the
    // master reports the close only once it has delivered every byte written before it. False
    // when the device end is still open after 2 s.
    static bool SentUntilClosed(const Pty& pty, string* sent)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            char buffer[256];
            const ssize_t n = read(pty.master, buffer, sizeof buffer);
            if (n > 0) {
                sent->append(buffer, size_t(n));
                continue;
            }
            if (n == 0 || errno == EIO)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if ((errno != EAGAIN && errno != EINTR) || left.count() <= 0)
                return false;
            pollfd p = {pty.master, POLLIN, 0};
            poll(&p, 1, int(left.count()) + 1);
        }
    }
};

TEST_F(Port, SetsUpARawTerminalAt4800Baud8N1)
{
    termios t;
    ASSERT_EQ(tcgetattr(meter.master, &t), 0); // a pty's two ends share their settings
    EXPECT_EQ(cfgetispeed(&t), speed_t(B4800));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY),
              0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHONL | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 10); // a read that finds nothing ends after 1 s
}

// A pseudo-terminal always reports 8 data bits and no parity, so the mode strings are checked
// on a termios record. Parity is checked where there is one (INPCK, and no IGNPAR: a byte with
// an error reads as NUL), and fewer than 8 data bits strip the 8th (ISTRIP): a port that had
// them from its last user does not keep them. A mode string not understood in full is said to
// be so.
struct ModeCase {
    const char* mode;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity; // PARENB / PARODD bits
    bool twoStopBits;
    tcflag_t input; // INPCK / ISTRIP / IGNPAR bits, from a record that had all three
    bool understood;
};
const tcflag_t InputBits = INPCK | ISTRIP | IGNPAR;
// clang-format off
const ModeCase modeCases[] = {
    {"baud=4800 parity=n data=8 stop=1",  B4800,  CS8, 0,               false, 0,                        true},
    {"baud=1200 parity=e data=7 stop=1",  B1200,  CS7, PARENB,          false, INPCK | ISTRIP,           true},
    {"baud=9600 parity=o data=5 stop=2",  B9600,  CS5, PARENB | PARODD, true,  INPCK | ISTRIP,           true},
    {"BAUD=19200 PARITY=N DATA=6 STOP=1", B19200, CS6, 0,               false, ISTRIP,                   true},
    {"  data=7   baud=2400 ",             B2400,  CS7, 0,               false, INPCK | ISTRIP | IGNPAR,  true},  // any order
    {"baud=1234 parity=x data=9 stop=3",  B300,   CS8, 0,               false, InputBits,                false}, // unchanged
    {"baud=4800x",                        B300,   CS8, 0,               false, InputBits,                false},
    {"baud parity=e =7 data=",            B300,   CS8, PARENB,          false, INPCK | ISTRIP,           false}, // malformed pairs skipped
    {"",                                  B300,   CS8, 0,               false, InputBits,                true},
};
// clang-format on

TEST(PortMode, AppliesModeStrings)
{
    for (const ModeCase& c : modeCases) {
        SCOPED_TRACE(c.mode);
        termios t = {};
        t.c_cflag = CS8;
        t.c_iflag = InputBits;
        cfsetispeed(&t, B300);
        cfsetospeed(&t, B300);
        EXPECT_EQ(ApplyMode(&t, c.mode), c.understood);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(t.c_iflag & InputBits, c.input);
    }
}

// What a mode string says, as the POSIX seam and tivprobe read it (and Windows' BuildCommDCBA
// reads the same, tests/wine/modecheck.cpp): a setting it does not name is 0, a word that is
// not a setting of its kind is passed over and the string is not read whole.
TEST(PortMode, ReadsModeStrings)
{
    const struct {
        const char* mode;
        SerialMode read;
    } cases[] = {
        {"baud=4800 parity=n data=8 stop=1", {4800, 'n', 8, 1, true}},
        {"BAUD=19200 Parity=E DATA=7 stop=2", {19200, 'e', 7, 2, true}},
        {"  stop=1   parity=o  ", {0, 'o', 0, 1, true}},
        {"", {0, '\0', 0, 0, true}},
        {"baud=1200 baud=9600", {9600, '\0', 0, 0, true}},      // the later word wins
        {"baud=9600 baud=96x0", {9600, '\0', 0, 0, false}},     // ... when it is a setting
        {"baud=0 baud= baud=12345678", {0, '\0', 0, 0, false}}, // no speed, up to 7 digits
        {"parity=x parity=ne data=4 data=9 stop=3 stop=1.5", {0, '\0', 0, 0, false}},
        {"baud parity=e =7 data= xon=on", {0, 'e', 0, 0, false}}, // the rest passed over
        {"bauds=4800 baudrate=4800 data=8", {0, '\0', 8, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const SerialMode m = ParseMode(c.mode);
        EXPECT_EQ(m.baud, c.read.baud);
        EXPECT_EQ(m.parity, c.read.parity);
        EXPECT_EQ(m.data, c.read.data);
        EXPECT_EQ(m.stop, c.read.stop);
        EXPECT_EQ(m.whole, c.read.whole);
    }
}

// The one speed table that the library, tivprobe and metersim share: each speed sets its own
// code and reads back as itself; any other is refused and leaves the record as it was, so that
// no caller listens at another speed than the one it asked for.
TEST(PortMode, SpeedsSetTheirOwnCodeAndOthersAreRefused)
{
    const struct {
        unsigned long baud;
        speed_t code;
    } known[] = {{300, B300},     {1200, B1200},   {2400, B2400},   {4800, B4800},    {9600, B9600},
                 {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const auto& k : known) {
        SCOPED_TRACE(k.baud);
        termios t = {};
        ASSERT_TRUE(SetSpeed(&t, k.baud));
        EXPECT_EQ(cfgetispeed(&t), k.code);
        EXPECT_EQ(cfgetospeed(&t), k.code);
        EXPECT_EQ(SpeedBaud(k.code), k.baud);
    }
    for (unsigned long baud : {0ul, 1234ul, 4801ul, 14400ul, 250000ul}) {
        SCOPED_TRACE(baud);
        termios t = {};
        cfsetispeed(&t, B300);
        cfsetospeed(&t, B300);
        EXPECT_FALSE(SetSpeed(&t, baud));
        EXPECT_EQ(cfgetispeed(&t), speed_t(B300));
        EXPECT_EQ(cfgetospeed(&t), speed_t(B300));
    }
    EXPECT_EQ(SpeedBaud(B0), 0u);
}

// Port names as the library forms them, COM10 and above by Windows' device name, and paths.
TEST(PortPath, WindowsNamesAreTheSerialPortsOfLinux)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"Com1:", "/dev/ttyS0"},
        {"Com9:", "/dev/ttyS8"},
        {"com2", "/dev/ttyS1"},
        {"\\\\.\\COM10", "/dev/ttyS9"},
        {"\\\\.\\COM12", "/dev/ttyS11"},
        {"\\\\.\\com256", "/dev/ttyS255"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"Com0:", "Com0:"},
        {"Com12x", "Com12x"},
        {"\\\\.\\", "\\\\.\\"},
        {"\\\\?\\COM12", "\\\\?\\COM12"},
    };
    for (const auto& c : cases) {
        char path[64];
        DevicePath(c.name, path, sizeof path);
        EXPECT_STREQ(path, c.path) << c.name;
    }
}

TEST_F(Port, CountsAndReadsWaitingBytes)
{
    EXPECT_EQ(BytesWaiting(), 0);
    EXPECT_EQ(Read(), "");
    ASSERT_TRUE(SendToPort(meter, "\npH  7.01   25.\r"));
    ASSERT_TRUE(WaitUntilWaiting(16));
    EXPECT_EQ(Read(), "\npH  7.01   25.\r");
    EXPECT_EQ(BytesWaiting(), 0);
}

TEST_F(Port, ReadsAtMost255BytesAtATime)
{
    string sent;
    for (int i = 0; i < 300; ++i)
        sent += char('a' + i % 26);
    ASSERT_TRUE(SendToPort(meter, sent));
    ASSERT_TRUE(WaitUntilWaiting(300));
    EXPECT_EQ(Read(), sent.substr(0, 255));
    EXPECT_EQ(BytesWaiting(), 45);
    EXPECT_EQ(Read(), sent.substr(255));
}

TEST_F(Port, EveryByteValueArrivesUnchanged)
{
    string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    ASSERT_TRUE(SendToPort(meter, all));
    ASSERT_TRUE(WaitUntilWaiting(256));
    string got = Read();
    got += Read();
    EXPECT_EQ(got, all); // NUL, CR, LF, XON/XOFF, 0xFF: nothing dropped or translated
}

TEST_F(Port, NothingIsEverWrittenToThePort)
{
    ASSERT_TRUE(SendToPort(meter, "\npH  7.01   25.\r\x11\x13"));
    ASSERT_TRUE(WaitUntilWaiting(18));
    Read();
    BytesWaiting();
    ClosePort();
    string sent;
    ASSERT_TRUE(SentUntilClosed(meter, &sent)) << "the device is still open after the close";
    EXPECT_EQ(sent, "");
}

// Opens the device from a child process, optionally as an unprivileged user; 0 when the child
// got the port to itself (opened it and took its lock).
int OpenFromAnotherProcess(const string& path, bool unprivileged)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unprivileged && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        PortHandle h = PlatformOpen(path.c_str(), "baud=4800", 1000);
        _exit(h == NoPort ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Port, IsHeldExclusivelyAndReleasedOnClose)
{
    ASSERT_EQ(chmod(meter.path.c_str(), 0666), 0); // let an unprivileged user try too
    EXPECT_EQ(PlatformOpen(meter.path.c_str(), "baud=4800", 1000), NoPort);
    EXPECT_NE(OpenFromAnotherProcess(meter.path, false), 0);
    EXPECT_NE(OpenFromAnotherProcess(meter.path, true), 0);

    // Once let go, the port is free again, also for a non-root user (root ignores the
    // exclusive flag a careless close would leave on the device).
    ClosePort();
    EXPECT_EQ(OpenFromAnotherProcess(meter.path, true), 0);
    EXPECT_EQ(OpenFromAnotherProcess(meter.path, false), 0);
}

// The open that says why it failed: each reason with the system's own code, and a port that
// refused its settings closed again. (A port whose user may not open it: below.)
TEST_F(Port, AnOpenThatFailsSaysWhy)
{
    const string file = testing::TempDir() + "tivrel-port-test-file";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    Pty other;
    ASSERT_TRUE(OpenPty(&other));
    const struct {
        string name;
        const char* mode;
        OpenFailure failure;
        int code;
    } cases[] = {
        {"/nonexistent/tty-for-test", "baud=4800", OpenFailure::Absent, ENOENT},
        {"/dev/null", "baud=4800", OpenFailure::NotSerial, ENOTTY},
        {file, "baud=4800", OpenFailure::NotSerial, ENOTTY},
        {meter.path, "baud=4800", OpenFailure::Busy, 0}, // the fixture holds it
        {other.path, "baud=4800 data=9", OpenFailure::SettingsRefused, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.mode);
        OpenResult r = {OpenFailure::None, 12345};
        EXPECT_EQ(PlatformOpenSaying(c.name.c_str(), c.mode, 1000, &r), NoPort);
        EXPECT_EQ(int(r.failure), int(c.failure));
        if (c.code != 0)
            EXPECT_EQ(r.code, uint32_t(c.code));
        else
            EXPECT_NE(r.code, 0u); // EWOULDBLOCK from the lock, or EBUSY as a non-root user
    }
    // The port that refused its settings was let go: it opens again, and tells nothing.
    OpenResult r = {OpenFailure::Busy, 12345};
    PortHandle h =
        PlatformOpenSaying(other.path.c_str(), "baud=4800 parity=n data=8 stop=1", 1000, &r);
    EXPECT_NE(h, NoPort);
    EXPECT_EQ(int(r.failure), int(OpenFailure::None));
    EXPECT_EQ(r.code, 0u);
    if (h != NoPort)
        PlatformClose(h);
    ClosePty(&other);
    unlink(file.c_str());
}

TEST_F(Port, APortTheUserMayNotOpenIsDenied)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to open the port as another user";
    ClosePort();
    ASSERT_EQ(chmod(meter.path.c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(90);
        OpenResult r;
        PortHandle h = PlatformOpenSaying(meter.path.c_str(), "baud=4800", 1000, &r);
        _exit(h == NoPort && r.failure == OpenFailure::Denied && r.code == EACCES ? 0 : 91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The settings of an open port changed, as a search for a meter's own settings does; a mode
// string not understood changes nothing and is refused.
TEST_F(Port, ChangesTheModeOfAnOpenPort)
{
    ClosePort();
    OpenResult r;
    PortHandle h =
        PlatformOpenSaying(meter.path.c_str(), "baud=4800 parity=n data=8 stop=1", 1000, &r);
    ASSERT_NE(h, NoPort);
    EXPECT_TRUE(PlatformSetMode(h, "baud=9600 parity=e data=7 stop=1"));
    termios t;
    ASSERT_EQ(tcgetattr(meter.master, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_iflag & (INPCK | ISTRIP), tcflag_t(INPCK | ISTRIP));
    EXPECT_FALSE(PlatformSetMode(h, "baud=4801 parity=n"));
    ASSERT_EQ(tcgetattr(meter.master, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_iflag & (INPCK | ISTRIP), tcflag_t(INPCK | ISTRIP));
    PlatformClose(h);
}

// Names that lead to no serial port: the open fails, and the port has nothing waiting.
const char* const notPorts[] = {
    "/nonexistent/tty-for-test", // no such device
    "/dev/null",                 // a device, but no terminal
};

TEST_F(Port, NameThatIsNoPortHasNothingWaiting)
{
    for (const char* name : notPorts) {
        SCOPED_TRACE(name);
        ClosePort();
        SetText(PortName, PortNameCapacity, name);
        OpenPort();
        EXPECT_EQ(BytesWaiting(), 0);
        EXPECT_EQ(Read(), "");
    }
}

TEST_F(Port, HangUpMidLineEndsTheReadsWithoutHanging)
{
    ASSERT_TRUE(SendToPort(meter, "\npH  7."));
    ASSERT_TRUE(WaitUntilWaiting(7));
    EXPECT_EQ(Read(), "\npH  7.");
    ASSERT_TRUE(SendToPort(meter, "01   25."));
    ASSERT_TRUE(WaitUntilWaiting(8));
    // The meter's side goes away: the hang-up discards what was still queued, and every read
    // and query after it returns at once with nothing.
    ClosePty(&meter);
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(BytesWaiting(), 0);
    EXPECT_EQ(Read(), "");
}

} // namespace
