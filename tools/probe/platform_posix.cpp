// tivprobe's platform seam on Linux.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/serial.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

using std::string;
using std::vector;

const char LibrarySuffix[] = ".so";

// A bare name found in the current folder is loaded from there: dlopen would search the
// system's library path only.
string LibraryPath(const string& name)
{
    if (name.find('/') == string::npos && access(name.c_str(), F_OK) == 0)
        return "./" + name;
    return name;
}

void* Load(const string& path, string* error)
{
    void* h = dlopen(LibraryPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
        *error = dlerror();
    return h;
}
// A shared object has no version resource.
bool LibraryPortName(const string&, string*) { return false; }
void* Symbol(void* library, const char* name) { return dlsym(library, name); }
void Unload(void* library) { dlclose(library); }
void SleepMs(unsigned ms)
{
    timespec t = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool RenameOver(const string& from, const string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

void LocalClock(time_t t, struct tm* out) { localtime_r(&t, out); }

void SetUpConsole() {}

bool OwnConsole() { return false; }

vector<string> LibrariesBeside(string*) { return {}; }

namespace {

// Writes `text` to an existing file (a /proc control file).
bool WriteTo(const char* path, const string& text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

} // namespace

// Gives this process a /dev of its own in which COM1 and COM2 (/dev/ttyS0 and /dev/ttyS1) are
// `device`: a private mount namespace (in a user namespace when not root) with a tmpfs over
// /dev holding the few nodes a library may need. Each step is checked and the first failure
// stops it: nothing is created in, or opened from, the machine's own /dev.
bool PutDeviceInPlace(const char* device, string* error)
{
    auto failed = [&](const string& what) {
        *error = what + ": " + strerror(errno);
        return false;
    };
    char real[PATH_MAX];
    struct stat st;
    if (realpath(device, real) == nullptr || stat(real, &st) != 0)
        return failed(device);
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return failed("cannot make a private mount namespace");
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failed("cannot make a user and mount namespace");
        if (!WriteTo("/proc/self/setgroups", "deny") ||
            !WriteTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return failed("cannot map this user into the new namespace");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("cannot make the mounts private");
    // The original /dev stays reachable under a temporary name while the new one is built.
    char old[] = "/tmp/tivprobe-dev.XXXXXX";
    if (mkdtemp(old) == nullptr)
        return failed("cannot make a temporary folder");
    auto undo = [&](const string& what) {
        int saved = errno;
        umount2(old, MNT_DETACH);
        rmdir(old);
        errno = saved;
        return failed(what);
    };
    if (mount("/dev", old, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return undo("cannot keep the old /dev in reach");
    struct statfs fs;
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
        return undo("cannot put a tmpfs over /dev");
    if (statfs("/dev", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
        errno = errno ? errno : EXDEV;
        return undo("/dev is not the new tmpfs");
    }
    // From here on /dev is our tmpfs: the nodes made below are files in it.
    string source = strncmp(real, "/dev/", 5) == 0 ? string(old) + (real + 4) : string(real);
    struct Node { string from, to; };
    vector<Node> nodes;
    for (const char* name : {"null", "zero", "urandom", "random", "tty"})
        nodes.push_back({string(old) + "/" + name, string("/dev/") + name});
    nodes.push_back({source, "/dev/ttyS0"});
    nodes.push_back({source, "/dev/ttyS1"});
    for (const Node& n : nodes) {
        int fd = open(n.to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return undo("cannot make " + n.to + " in the new /dev");
        close(fd);
        if (mount(n.from.c_str(), n.to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return undo("cannot bind " + n.to);
    }
    umount2(old, MNT_DETACH);
    rmdir(old);
    return true;
}

struct Port {
    int fd = -1;
    serial_icounter_struct counts = {};
    bool counted = false;
};

// Serial devices named by the kernel: USB adapters, and built-in ports that have a UART
// behind them. Read from /sys; no device is opened.
vector<PortInfo> ListPorts()
{
    vector<PortInfo> ports;
    DIR* d = opendir("/sys/class/tty");
    if (d == nullptr)
        return ports;
    while (dirent* e = readdir(d)) {
        string name = e->d_name;
        bool builtIn = name.compare(0, 5, "ttyS") == 0;
        if (!builtIn && name.compare(0, 6, "ttyUSB") != 0 && name.compare(0, 6, "ttyACM") != 0)
            continue;
        if (builtIn) {
            // A built-in port without a UART reads type 0.
            FILE* f = fopen(("/sys/class/tty/" + name + "/type").c_str(), "r");
            int type = 0;
            if (f == nullptr || fscanf(f, "%d", &type) != 1)
                type = 0;
            if (f)
                fclose(f);
            if (type == 0)
                continue;
        }
        PortInfo p;
        p.name = "/dev/" + name;
        ports.push_back(p);
    }
    closedir(d);
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return ports;
}

namespace {

speed_t Speed(unsigned baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    default: return B19200;
    }
}

} // namespace

// The driver's own set-up (raw, nothing echoed or sent) with the given speed and format. With
// parity on, INPCK checks it (a byte with a parity error comes as NUL); with 7 data bits
// ISTRIP keeps the 8th bit out.
bool Configure(Port* p, Settings s)
{
    termios t;
    if (tcgetattr(p->fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY | INPCK | IGNPAR);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    t.c_cflag &= ~tcflag_t(CRTSCTS | CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= CLOCAL | CREAD | (s.data == 7 ? CS7 : CS8);
    if (s.data == 7)
        t.c_iflag |= ISTRIP;
    if (s.parity != 'n') {
        t.c_cflag |= PARENB | (s.parity == 'o' ? PARODD : 0);
        t.c_iflag |= INPCK;
    }
    cfsetispeed(&t, Speed(s.baud));
    cfsetospeed(&t, Speed(s.baud));
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(p->fd, TCSANOW, &t) != 0)
        return false;
    tcflush(p->fd, TCIFLUSH);
    p->counted = ioctl(p->fd, TIOCGICOUNT, &p->counts) == 0;
    return true;
}

namespace {

string Kind(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISBLK(st.st_mode)) return "a block device";
    return "a device that is not a terminal";
}

bool OpenInto(const PortInfo& port, Port* p, OpenError* e)
{
    const string& path = port.name;
    p->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd < 0) {
        int code = errno;
        if (code == ENOENT || code == ENOTDIR || code == ENXIO || code == ENODEV) {
            e->verdict = Absent;
            e->what = path + " does not exist (" + strerror(code) + ").";
            e->todo = "plug in the meter's cable or USB adapter, or name the device it is on.";
        } else if (code == EACCES || code == EPERM) {
            e->verdict = Busy;
            e->what = "You may not open " + path + " (" + strerror(code) + ").";
            e->todo = "serial ports belong to the 'dialout' group: ask the administrator to add "
                      "you to it (sudo usermod -aG dialout YOUR_NAME), then log in again.";
        } else if (code == EBUSY) {
            e->verdict = Busy;
            e->what = path + " is in use by another program (" + strerror(code) + ").";
            e->todo = "close the acquisition program (and any other program that uses " + path +
                      "), then check again.";
        } else {
            struct stat st;
            e->verdict = Absent;
            e->what = path + " cannot be opened as a serial device (" + strerror(code) + ")" +
                      (stat(path.c_str(), &st) == 0 ? ": it is " + Kind(st) : string()) + ".";
            e->todo = "name the serial device the meter is on.";
        }
        return false;
    }
    struct stat st;
    if (!isatty(p->fd)) {
        bool known = fstat(p->fd, &st) == 0;
        close(p->fd);
        e->verdict = Absent;
        e->what = path + " is not a serial device" + (known ? ": it is " + Kind(st) : string()) + ".";
        e->todo = "name the serial device the meter is on.";
        return false;
    }
    if (flock(p->fd, LOCK_EX | LOCK_NB) != 0) {
        close(p->fd);
        e->verdict = Busy;
        e->what = path + " is in use by another program (it holds the port's lock).";
        e->todo = "close the acquisition program (and any other program that uses " + path +
                  "), then check again.";
        return false;
    }
    ioctl(p->fd, TIOCEXCL);
    if (!Configure(p, DriverSettings)) {
        ioctl(p->fd, TIOCNXCL);
        close(p->fd);
        e->verdict = Absent;
        e->what = path + " is not a serial device (it does not take serial settings).";
        e->todo = "name the serial device the meter is on.";
        return false;
    }
    return true;
}

} // namespace

bool Open(const PortInfo& port, Port** out, OpenError* e)
{
    Port* p = new Port;
    if (!OpenInto(port, p, e)) {
        delete p;
        return false;
    }
    *out = p;
    return true;
}

void Take(Port* p, string* bytes, unsigned* lineErrors, bool* hungUp)
{
    char buf[512];
    for (;;) {
        ssize_t n = read(p->fd, buf, sizeof buf);
        if (n > 0) {
            bytes->append(buf, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        // 0 with VMIN=0 is "nothing now" on a tty; EIO is a device gone (adapter unplugged,
        // pty closed).
        if (n < 0)
            *hungUp = true;
        break;
    }
    serial_icounter_struct c;
    if (p->counted && ioctl(p->fd, TIOCGICOUNT, &c) == 0) {
        *lineErrors += unsigned((c.frame - p->counts.frame) + (c.parity - p->counts.parity) +
                                (c.overrun - p->counts.overrun) +
                                (c.buf_overrun - p->counts.buf_overrun));
        p->counts = c;
    }
}

void Close(Port* p)
{
    ioctl(p->fd, TIOCNXCL);
    close(p->fd);
    delete p;
}
