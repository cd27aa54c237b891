#include "tests/host.h"
#include "tests/pty.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <termios.h>
#include <unistd.h>

using std::string;

const char* const SerialDevices[SerialPortCount] = {
    "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",  "/dev/ttyS3",  "/dev/ttyS4",  "/dev/ttyS5",
    "/dev/ttyS6", "/dev/ttyS7", "/dev/ttyS8",  "/dev/ttyS9",  "/dev/ttyS10", "/dev/ttyS11",
    "/dev/ttyS12", "/dev/ttyS13", "/dev/ttyS14", "/dev/ttyS15"};

bool SameDevice(const char* a, const char* b)
{
    struct stat sa, sb;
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

static bool IsTmpfs(const char* path)
{
    struct statfs s;
    return statfs(path, &s) == 0 && s.f_type == TMPFS_MAGIC;
}

// Whether /dev is the private tmpfs that BuildPrivateDev mounted.
static bool InPrivateDev()
{
    dev_t id;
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
    if (!ok && why != nullptr && why->empty())
        *why = what + ": " + strerror(errno);
    return ok;
}

bool BindPort(int n, const char* source)
{
    if (!InPrivateDev())
        return false;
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
    if (meter->master < 0 && !Step(OpenPty(meter), "cannot open a pseudo-terminal", why))
        return false;
    if (access(device, F_OK) != 0 && // removed by a test
        !Step(errno == ENOENT && MakeMountPoint(device), string("cannot make ") + device, why))
        return false;
    if (!Step(BindPort(n, meter->path.c_str()), "cannot bind " + meter->path + " over " + device,
              why))
        return false;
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

// Every step is checked and the first failure ends the build with its reason: after a failed
// step nothing more is done, so nothing is ever created in or opened from the machine's /dev.
static bool BuildPrivateDev(string* why)
{
    char old[] = "/tmp/tivrel-dev.XXXXXX";
    if (!Step(mkdtemp(old) != nullptr, "cannot make a temporary folder", why))
        return false;
    const string kept = old; // the machine's /dev, seen from inside the namespace
    bool ok = Step(unshare(CLONE_NEWNS) == 0, "cannot make a private mount namespace (needs root)",
                   why) &&
              Step(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0,
                   "cannot make the mounts private", why) &&
              Step(mount("/dev", old, nullptr, MS_BIND | MS_REC, nullptr) == 0,
                   "cannot bind /dev to " + kept, why);
    const bool bound = ok;
    ok = ok && Step(mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") == 0,
                    "cannot mount a tmpfs over /dev", why);
    dev_t machineDev = 0;
    if (ok && !(IsTmpfs("/dev") && DeviceOf(kept.c_str(), &machineDev) &&
                DeviceOf("/dev", &privateDevId) && privateDevId != machineDev)) {
        *why = "/dev is not a tmpfs of its own after the mount";
        ok = false;
    }
    for (const char* node : {"null", "zero", "urandom", "random", "tty"}) {
        const string from = kept + "/" + node, to = string("/dev/") + node;
        ok = ok && Step(MakeMountPoint(to.c_str()), "cannot make " + to, why) &&
             Step(mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0,
                  "cannot bind " + to, why);
    }
    // New pseudo-terminals come from the pts instance's own multiplexer.
    ok = ok && Step(mkdir("/dev/pts", 0755) == 0, "cannot make /dev/pts", why) &&
         Step(mount((kept + "/pts").c_str(), "/dev/pts", nullptr, MS_BIND | MS_REC, nullptr) == 0,
              "cannot bind /dev/pts", why) &&
         Step(symlink("pts/ptmx", "/dev/ptmx") == 0, "cannot make /dev/ptmx", why);
    for (const char* device : SerialDevices)
        ok = ok && Step(MakeMountPoint(device), string("cannot make ") + device, why);
    if (bound)
        umount2(old, MNT_DETACH);
    rmdir(old);
    privateDev = ok;
    return ok;
}

bool MakePrivateDev(string* why)
{
    static string reason;
    static const bool made = BuildPrivateDev(&reason);
    *why = reason;
    return made;
}

template <class F>
static void Resolve(void* handle, const char* name, F* f, bool* all)
{
    *f = reinterpret_cast<F>(dlsym(handle, name));
    *all = *all && *f != nullptr;
}

bool Load(const char* path, Driver* d, bool global)
{
    d->handle = dlopen(path, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (d->handle == nullptr)
        return false;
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
    for (int i = 0; i < 2000 && v != expected; ++i) {
        usleep(1000);
        v = d.ead(0);
    }
    return v;
}

void ExpectNoValue(const Driver& d)
{
    EXPECT_EQ(d.ead(0), -777.0);
    EXPECT_EQ(d.ea(0), -777);
    EXPECT_EQ(d.ea(1), -777);
    EXPECT_EQ(*d.pead(0), -777.0);
    EXPECT_EQ(d.stdeas(0), -777.0f);
    EXPECT_EQ(d.eadouble(0.0), -777.0);
    EXPECT_STREQ(d.nea(0), "xxxxxxxx");
    EXPECT_STREQ(d.nead(1), "xxxxxxx");
}
