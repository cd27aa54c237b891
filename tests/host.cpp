/*
 * Gives the tests a private /dev, binds pseudo-terminals over its serial device paths, loads the
 * driver library with dlopen and checks its no-value state. MakePrivateDev builds the /dev once
 * per process and records its tmpfs device number in privateDev and privateDevId. BindPort and
 * ReadyPort read that shared state and act only while /dev is still that tmpfs. A test calls
 * ReadyPort on a port and must see it succeed before LoadDriver, so the library only ever opens a
 * bound pseudo-terminal.
 */
#include "tests/host.h"
#include "tests/pty.h"
#include "tools/probe/private_dev_posix.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using std::string;

// Indexed by port number n, so entry n is COM n+1; BindPort and ReadyPort index this array
// directly.
const char* const SerialDevices[SerialPortCount] = {
    "/dev/ttyS0",  "/dev/ttyS1",  "/dev/ttyS2",  "/dev/ttyS3", "/dev/ttyS4",  "/dev/ttyS5",
    "/dev/ttyS6",  "/dev/ttyS7",  "/dev/ttyS8",  "/dev/ttyS9", "/dev/ttyS10", "/dev/ttyS11",
    "/dev/ttyS12", "/dev/ttyS13", "/dev/ttyS14", "/dev/ttyS15"};

bool SameDevice(const char* a, const char* b)
{
    struct stat sa, sb;
    // Comparing st_rdev of both paths is how a bind is confirmed: after it, the serial path
    // reports the pseudo-terminal's device number.
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

// Set once the private /dev is in place (the device number of its tmpfs); until then nothing
// may be created, bound or opened under /dev.
static bool privateDev = false;
static dev_t privateDevId;

static bool DeviceOf(const char* path, dev_t* id)
{
    struct stat s;
    if (stat(path, &s) != 0)
        return false;
    *id = s.st_dev;
    return true;
}

// Whether /dev is the private tmpfs that MakeTestDev mounted.
static bool InPrivateDev()
{
    dev_t id;
    // The flag alone is not enough: /dev must also still carry the device number recorded for the
    // tmpfs when the call is made.
    return privateDev && DeviceOf("/dev", &id) && id == privateDevId;
}

// An empty file for a mount to cover. O_EXCL: it never opens a node that is already there.
static bool MakeMountPoint(const char* path)
{
    int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Records the first failure, with the system's reason, and passes `ok` on.
static bool Step(bool ok, const string& what, string* why)
{
    // Only the first failure is kept, because `why` must still be empty; errno is read here, so
    // Step must follow the failing call directly.
    if (!ok && why != nullptr && why->empty())
        *why = what + ": " + strerror(errno);
    return ok;
}

bool BindPort(int n, const char* source)
{
    if (!InPrivateDev())
        return false;
    // Clears a bind from an earlier ReadyPort; its result is ignored because there may be nothing
    // mounted.
    umount2(SerialDevices[n], MNT_DETACH); // an earlier bind, if any
    return mount(source, SerialDevices[n], nullptr, MS_BIND, nullptr) == 0;
}

bool ReadyPort(int n, Pty* meter, string* why)
{
    string ignored;
    if (why == nullptr)
        why = &ignored;
    why->clear();
    const char* device = SerialDevices[n];
    if (!InPrivateDev()) {
        *why = string("no private /dev: ") + device + " is the machine's own";
        return false;
    }
    // A negative master means there is no pseudo-terminal yet, or it was closed after a hang-up,
    // so a new one is opened.
    if (meter->master < 0 && !Step(OpenPty(meter), "cannot open a pseudo-terminal", why))
        return false;
    // Only a missing file (ENOENT) is recreated as an empty mount point; any other access error
    // fails the step.
    if (access(device, F_OK) != 0 && // removed by a test
        !Step(errno == ENOENT && MakeMountPoint(device), string("cannot make ") + device, why))
        return false;
    if (!Step(BindPort(n, meter->path.c_str()), "cannot bind " + meter->path + " over " + device,
              why))
        return false;
    // Checks the bind by device number before anything opens the path.
    if (!SameDevice(device, meter->path.c_str())) {
        *why = string(device) + " is not " + meter->path + " after the bind";
        return false;
    }
    SentByPort(*meter);
    int fd = open(meter->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (!Step(fd >= 0, "cannot open " + meter->path, why))
        return false;
    tcflush(fd, TCIFLUSH);
    close(fd);
    return true;
}

// The private /dev of tools/probe/private_dev_posix.cpp, made as root only (no user
// namespace), with an empty file where each serial device goes.
static bool MakeTestDev(string* why)
{
    PrivateDevPlan plan;
    plan.pts = true;
    for (const char* device : SerialDevices)
        plan.nodes.push_back({device, "", false});
    string step;
    privateDev = BuildPrivateDev(plan, &step, &privateDevId);
    if (!privateDev)
        *why = "cannot make a private /dev (needs root): " + step + ": " + strerror(errno);
    return privateDev;
}

bool MakePrivateDev(string* why)
{
    static string reason;
    // A function-local static runs MakeTestDev once; later calls return the first call's result
    // and reason.
    static const bool made = MakeTestDev(&reason);
    *why = reason;
    return made;
}

template <class F>
static void Resolve(void* handle, const char* name, F* f, bool* all)
{
    *f = reinterpret_cast<F>(dlsym(handle, name));
    *all = *all && *f != nullptr;
}

bool LoadDriver(const char* path, Driver* d, bool global)
{
    // RTLD_NOW resolves every symbol at load, so a library with an unresolved dependency fails
    // here rather than at its first call.
    d->handle = dlopen(path, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (d->handle == nullptr)
        return false;
    // Every export is looked up even after one is missing; all stays true only if each dlsym
    // returned non-null.
    bool all = true;
    Resolve(d->handle, "ea", &d->ea, &all);
    Resolve(d->handle, "ead", &d->ead, &all);
    Resolve(d->handle, "nea", &d->nea, &all);
    Resolve(d->handle, "nead", &d->nead, &all);
    Resolve(d->handle, "pead", &d->pead, &all);
    Resolve(d->handle, "stdea", &d->stdea, &all);
    Resolve(d->handle, "stdeas", &d->stdeas, &all);
    Resolve(d->handle, "eadouble", &d->eadouble, &all);
    Resolve(d->handle, "titre", &d->titre, &all);
    Resolve(d->handle, "detail", &d->detail, &all);
    return all;
}

void Unload(Driver* d)
{
    if (d->handle)
        dlclose(d->handle);
    d->handle = nullptr;
}

double ReadUntil(const Driver& d, double expected)
{
    double v = d.ead(0);
    // At most 2000 retries 1 ms apart, about two seconds; the exact comparison means any other
    // value is returned once the bound runs out.
    for (int i = 0; i < 2000 && v != expected; ++i) {
        usleep(1000);
        v = d.ead(0);
    }
    return v;
}

void ExpectNoValue(const Driver& d)
{
    // -777 is the host's no-value, checked through every resolved form.
    EXPECT_EQ(d.ead(0), -777.0);
    EXPECT_EQ(d.ea(0), -777);
    EXPECT_EQ(d.ea(1), -777);
    EXPECT_EQ(*d.pead(0), -777.0);
    EXPECT_EQ(d.stdeas(0), -777.0f);
    EXPECT_EQ(d.eadouble(0.0), -777.0);
    EXPECT_STREQ(d.nea(0), "xxxxxxxx");
    EXPECT_STREQ(d.nead(1), "xxxxxxx");
}
