// The fault matrix for the built shared objects, loaded as a host loads them, with their ports
// bound to pseudo-terminals in a private /dev (tests/host.h): the meter side hanging up
// mid-line, a flood of bytes while the library drains, and both libraries in one process; and
// the built library as a layer of the load table in fault_test.cpp (a port missing or held by
// another program, unload and reload).
//
// Each row: every call returns (a watchdog ends the run otherwise), nothing crashes, nothing is
// written to the port, and the values are as defined.
#include "tests/bench.h"
#include "tests/host.h"
#include "tests/pty.h"
#include "tests/skip.h"
#include "tests/reference.h"
#include "tests/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using std::string;

const double NoValue = -777.0;
const char* const Paths[2] = {TIVREL1_PATH, TIVREL2_PATH};

Pty meters[2]; // COM1, COM2: the test plays the meter on the master ends
string skipReason;

// Whether another process can take the device of port n for itself (open and lock it).
bool FreeForAnotherProcess(int n)
{
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int fd = open(SerialDevices[n], O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LibraryFaults : public ::testing::Test {
protected:
    Watchdog watchdog{120};

    static void SetUpTestSuite() { MakePrivateDev(&skipReason); }

    void SetUp() override
    {
        if (!skipReason.empty())
            SKIP_OR_FAIL_UNDER_CI(skipReason);
        for (int n = 0; n < 2; ++n)
            ASSERT_NO_FATAL_FAILURE(Ready(n));
    }

    // A library is never loaded unless both ports are our pseudo-terminals.
    static void Ready(int n)
    {
        string why;
        ASSERT_TRUE(ReadyPort(n, &meters[n], &why)) << why;
    }
};

// Both ends of a pipe, closed when the test leaves, on an assertion failure too.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

// A forked process, killed and reaped when the test leaves before it has been waited for.
struct Child {
    pid_t pid = -1;
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    int Wait()
    {
        int status = -1;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

// The meter side goes away after half a line, which is never complete: from the hang-up on,
// no value (the port is lost, and a lost port's last reading is no reading). The library takes
// the half line in before the hang-up, or has not looked yet (then the hang-up may discard it).
struct HangUp {
    const char* what;
    bool takenInFirst;
};
const HangUp hangUps[] = {
    {"half a line taken in", true},
    {"half a line still queued", false},
};

TEST_F(LibraryFaults, HangUpMidLine)
{
    for (const HangUp& h : hangUps) {
        SCOPED_TRACE(h.what);
        ASSERT_NO_FATAL_FAILURE(Ready(0)); // a new pseudo-terminal after the last hang-up
        Driver d;
        ASSERT_TRUE(Load(Paths[0], &d));
        ASSERT_TRUE(SendToPort(meters[0], "pH  7.01   25.0 C\r\n"));
        ASSERT_EQ(ReadUntil(d, 7.01), 7.01);
        ASSERT_TRUE(SendToPort(meters[0], "pH  8."));
        if (h.takenInFirst) {
            ASSERT_EQ(WaitUntilQueued(meters[0], 6), 6);
            EXPECT_EQ(d.ead(0), 7.01);
            EXPECT_EQ(Queued(meters[0]), 0);
            EXPECT_EQ(SentByPort(meters[0]), "");
        }
        ClosePty(&meters[0]);
        for (int i = 0; i < 20; ++i)
            ExpectNoValue(d);
        Unload(&d);
    }
}

TEST_F(LibraryFaults, FloodWhileDraining)
{
    Driver d;
    ASSERT_TRUE(Load(Paths[0], &d));
    std::atomic<bool> stop{false};
    std::atomic<size_t> written{0};
    std::thread writer([&] {
        string lines;
        while (lines.size() < 8192)
            lines += "pH  7.01   25.0 C\r\n";
        size_t at = 0;
        while (!stop) {
            ssize_t n = write(meters[0].master, lines.data() + at, lines.size() - at);
            if (n > 0) {
                written += size_t(n);
                at = (at + size_t(n)) % lines.size();
            } else {
                sched_yield();
            }
        }
    });

    // Until the first whole line is in, a reading may see no value; after that always 7.01.
    // The readings go on until several drains' worth of bytes have been pushed at the port.
    bool seen = false;
    for (int i = 0; (i < 400 || written < 8 * 65536) && !HasFailure(); ++i) {
        const double v = d.ead(0);
        if (seen)
            EXPECT_EQ(v, 7.01);
        else
            EXPECT_TRUE(v == NoValue || v == 7.01) << v;
        seen = seen || v == 7.01;
        const int32_t t = d.ea(1);
        EXPECT_TRUE(t == 25 || (!seen && t == -777)) << t;
        const char* label = d.nea(0);
        EXPECT_TRUE(strcmp(label, "pH") == 0 || (!seen && strcmp(label, "xxxxxxxx") == 0)) << label;
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(seen);
    Unload(&d);
    EXPECT_EQ(SentByPort(meters[0]), "");
}

// Both libraries in one process, each reading its own port; unloading one leaves the other
// reading, and frees the first one's port.
void BothLibrariesInOneProcess(bool global)
{
    Driver one, two;
    ASSERT_TRUE(Load(Paths[0], &one, global));
    ASSERT_TRUE(Load(Paths[1], &two, global));
    EXPECT_STRNE(one.titre(), two.titre());
    for (int i = 1; i <= 5 && !::testing::Test::HasFailure(); ++i) {
        SCOPED_TRACE(i);
        char ph[32], mv[32];
        snprintf(ph, sizeof ph, "pH  %d.00   21.0 C\r\n", i);
        snprintf(mv, sizeof mv, "  -%d0mV\r\n", i);
        ASSERT_TRUE(SendToPort(meters[0], ph));
        ASSERT_TRUE(SendToPort(meters[1], mv));
        EXPECT_EQ(ReadUntil(one, i), i);
        EXPECT_EQ(ReadUntil(two, -10.0 * i), -10.0 * i);
        // Every form reads its own library's port and state.
        EXPECT_EQ(one.ea(0), i);
        EXPECT_EQ(one.stdea(0), i);
        EXPECT_EQ(two.ea(0), -10 * i);
        EXPECT_EQ(two.stdea(0), -10 * i);
        EXPECT_EQ(one.stdeas(1), 21.0f);
        EXPECT_EQ(two.stdeas(1), -777.0f);
        EXPECT_EQ(one.eadouble(0.0), i);
        EXPECT_EQ(two.eadouble(0.0), -10.0 * i);
        EXPECT_EQ(*one.pead(1), 21.0);
        EXPECT_EQ(*two.pead(1), NoValue);
        EXPECT_STREQ(one.nea(0), "pH");
        EXPECT_STREQ(two.nea(0), "mV");
        EXPECT_STREQ(two.nead(1), "");
    }
    Unload(&one);
    EXPECT_TRUE(FreeForAnotherProcess(0));
    ASSERT_TRUE(SendToPort(meters[1], "  -99mV\r\n"));
    EXPECT_EQ(ReadUntil(two, -99.0), -99.0);
    EXPECT_EQ(two.stdea(0), -99);

    ASSERT_TRUE(Load(Paths[0], &one, global));
    EXPECT_STREQ(one.nea(0), "xxxxxxxx"); // loaded afresh
    ASSERT_TRUE(SendToPort(meters[0], "pH  4.00   19.0 C\r\n"));
    EXPECT_EQ(ReadUntil(one, 4.0), 4.0);
    EXPECT_EQ(one.stdea(1), 19);
    EXPECT_EQ(two.stdea(0), -99);
    Unload(&one);
    Unload(&two);
    EXPECT_EQ(SentByPort(meters[0]), "");
    EXPECT_EQ(SentByPort(meters[1]), "");
}

TEST_F(LibraryFaults, BothLibrariesInOneProcess)
{
    BothLibrariesInOneProcess(false); // RTLD_LOCAL
}

// A host may load its drivers with RTLD_GLOBAL: their exports then share the process's global
// symbol scope, and each library must still call its own code.
TEST_F(LibraryFaults, BothLibrariesInOneProcessInTheGlobalScope)
{
    BothLibrariesInOneProcess(true);
}

// ---- The built library as a layer of the load table (fault_test.cpp) -----------------------

class BuiltLibrary : public Bench {
public:
    explicit BuiltLibrary(int port) : port(port) {}
    ~BuiltLibrary() override
    {
        Unload();
        Obstruct(Obstacle::None);
        for (Pty& m : meter)
            ClosePty(&m);
    }

    // A library is never loaded unless both ports are our pseudo-terminals.
    bool Ready(string* why)
    {
        for (int n = 0; n < 2; ++n)
            if (!ReadyPort(n, &meter[n], why))
                return false;
        return true;
    }

    bool Obstruct(Obstacle obstacle) override
    {
        // Whatever stood in the way goes first, and the port is our pseudo-terminal again,
        // emptied.
        if (lock >= 0)
            close(lock);
        lock = -1;
        bool ok = LetGo() && ReadyPort(port, &meter[port]) && Raw(meter[port]);
        const char* const device = SerialDevices[port];
        switch (obstacle) {
        case Obstacle::None: return ok;
        case Obstacle::Removed:
            umount2(device, MNT_DETACH);
            return ok && unlink(device) == 0 && access(device, F_OK) != 0;
        case Obstacle::NoTerminal: return ok && BindPort(port, "/dev/null");
        case Obstacle::LockedHere:
            lock = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            return ok && lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0;
        case Obstacle::HeldElsewhere: return ok && HoldInAnotherProcess();
        default: return false;
        }
    }

    bool Load() override { return ::Load(Paths[port], &exports); }
    void Unload() override { ::Unload(&exports); }
    bool Send(const string& bytes) override { return SendToPort(meter[port], bytes); }
    double ReadUntil(double expected) override { return ::ReadUntil(exports, expected); }
    size_t Untaken(size_t sent) override { return size_t(WaitUntilQueued(meter[port], int(sent))); }
    bool PortIsTheLibrarys() override { return !FreeForAnotherProcess(port); }
    string Written() override { return SentByPort(meter[port]); }

    void ExpectEveryExport(const MeterShows& r) override
    {
        EXPECT_EQ(exports.ead(0), r.main);
        EXPECT_EQ(exports.ea(0), Rounded(r.main, FE_TONEAREST));
        EXPECT_EQ(exports.stdea(0), Rounded(r.main, FE_TONEAREST));
        EXPECT_EQ(exports.ea(1), Rounded(r.temperature, FE_TONEAREST));
        EXPECT_EQ(*exports.pead(0), r.main);
        EXPECT_EQ(exports.stdeas(0), Single(r.main, FE_TONEAREST));
        EXPECT_EQ(exports.eadouble(0.0), r.main);
        EXPECT_EQ(exports.eadouble(1.0), r.temperature);
        EXPECT_STREQ(exports.nea(0), r.mainLabel);
        EXPECT_STREQ(exports.nead(1), r.tempLabel);
    }

private:
    // A new pseudo-terminal echoes what it receives until someone sets it up: raw, what
    // arrives back at the master is only what the library wrote.
    static bool Raw(const Pty& pty)
    {
        termios t;
        if (tcgetattr(pty.master, &t) != 0)
            return false;
        cfmakeraw(&t);
        return tcsetattr(pty.master, TCSANOW, &t) == 0;
    }

    // Another program has the port: open, raw (so nothing the meter sends is echoed), locked
    // and marked exclusive, until told to let go (or until the test process is gone).
    bool HoldInAnotherProcess()
    {
        Pipe ready, release;
        if (pipe(ready.fd) != 0 || pipe(release.fd) != 0)
            return false;
        holder.pid = fork();
        if (holder.pid < 0)
            return false;
        if (holder.pid == 0) {
            close(ready.fd[0]);
            close(release.fd[1]);
            int fd = open(SerialDevices[port], O_RDWR | O_NOCTTY | O_NONBLOCK);
            termios t;
            bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
            if (ok) {
                cfmakeraw(&t);
                ok = tcsetattr(fd, TCSANOW, &t) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                     ioctl(fd, TIOCEXCL) == 0;
            }
            char c = ok ? 'y' : 'n';
            (void)!write(ready.fd[1], &c, 1);
            (void)!read(release.fd[0], &c, 1);
            _exit(0);
        }
        releaseEnd = release.fd[1];
        release.fd[1] = -1;
        close(ready.fd[1]);
        ready.fd[1] = -1;
        char c = 0;
        return read(ready.fd[0], &c, 1) == 1 && c == 'y';
    }

    // The other program lets go of the port and ends; true when it had no port to let go of.
    bool LetGo()
    {
        if (holder.pid <= 0)
            return true;
        close(releaseEnd); // its read returns: the sign to let go
        releaseEnd = -1;
        const int status = holder.Wait();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    const int port;
    Pty meter[2];
    int lock = -1;       // this process's descriptor of the device, locked
    Child holder;        // the other program that holds the port
    int releaseEnd = -1; // closed to tell it to let go
};

} // namespace

std::unique_ptr<Bench> LibraryBench(int port, std::string* why)
{
    if (!MakePrivateDev(why))
        return nullptr;
    auto bench = std::make_unique<BuiltLibrary>(port);
    if (!bench->Ready(why))
        return nullptr;
    return bench;
}
