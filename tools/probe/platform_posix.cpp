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
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "serial/port_posix.h"

using std::string;
using std::vector;

const char LibrarySuffix[] = ".so";
const char PathSeparator[] = "/";

namespace {

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// What a file is, in the user's words.
string Kind(const struct stat& st);

} // namespace

bool ForeignLibrary(unsigned peMachine, Msg* why)
{
    *why = Msg::DriverWindows;
    return peMachine != 0;
}

vector<string> Arguments(int argc, char** argv) { return vector<string>(argv, argv + argc); }

bool Put(FILE* stream, const string& text)
{
    return fwrite(text.data(), 1, text.size(), stream) == text.size() && fflush(stream) == 0;
}

Lang UserLanguage()
{
    // strerror and dlerror then speak the user's language too, where the system has it.
    setlocale(LC_MESSAGES, "");
    return LanguageOfLocale(getenv("LC_ALL"), getenv("LC_MESSAGES"), getenv("LANG"));
}

bool OwnConsole() { return false; }

void LimitLibrarySearch() {}

string NotAFile(const string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return string();
    return Text(Msg::NotRegular, {Kind(st)});
}

FILE* OpenRegular(const string& path, const char* mode, string* why)
{
    const bool append = mode[0] == 'a';
    // Without O_NONBLOCK, opening a pipe waits for its other end, and a device may wait too.
    const int fd = open(path.c_str(), (append ? O_WRONLY | O_APPEND : O_RDONLY) | O_NONBLOCK |
                                          O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = fstat(fd, &st) == 0 ? Text(Msg::NotRegular, {Kind(st)}) : strerror(errno);
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        *why = strerror(errno);
        close(fd);
    }
    return f;
}

FILE* CreateNew(const string& path, bool* existed)
{
    // O_EXCL: never a file that is there, nor the target of a link of that name.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    *existed = fd < 0 && errno == EEXIST;
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr)
        close(fd);
    return f;
}

string HeldPath(const string& path)
{
    const size_t slash = path.find_last_of('/');
    const string folder = slash == string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return path;
    return "/proc/self/fd/" + std::to_string(fd) + "/" +
           (slash == string::npos ? path : path.substr(slash + 1));
}

namespace {

// The path with its folder made absolute and resolved; the last name as given.
string Resolved(const string& path)
{
    size_t slash = path.find_last_of('/');
    string folder = slash == string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    string name = slash == string::npos ? path : path.substr(slash + 1);
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr)
        return path;
    char target[PATH_MAX];
    string full = string(real) + "/" + name;
    // An existing file: what it leads to.
    if (realpath(full.c_str(), target) != nullptr)
        return target;
    return full;
}

} // namespace

bool SamePath(const string& a, const string& b) { return Resolved(a) == Resolved(b); }

bool RenameOver(const string& from, const string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

void Remove(const string& path) { unlink(path.c_str()); }

string FileError() { return strerror(errno); }

// dlopen would search the system's library path for a bare name.
bool AbsolutePath(const string& name, string* full, string* why)
{
    char cwd[PATH_MAX];
    if (!name.empty() && name[0] == '/') {
        *full = name;
        return true;
    }
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        *why = strerror(errno);
        return false;
    }
    *full = string(cwd) + "/" + name;
    return true;
}

void* Load(const string& full, string* error)
{
    void* h = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
        *error = dlerror();
    return h;
}
// A shared object has no version resource.
bool LibraryPortName(const string&, string*) { return false; }
void* Symbol(void* library, const char* name) { return dlsym(library, name); }
void Unload(void* library) { dlclose(library); }

void CatchInterrupt()
{
    struct sigaction a = {};
    a.sa_handler = OnInterrupt;
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGTERM, &a, nullptr);
}

bool Interrupted() { return interrupted != 0; }

void SleepMs(unsigned ms)
{
    timespec t = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (!interrupted && nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void LocalClock(time_t t, struct tm* out) { localtime_r(&t, out); }

string HelpScan() { return Text(Msg::HelpScanLinux); }
string ShortScan() { return Text(Msg::ShortScanLinux); }
string HelpDevice() { return Text(Msg::HelpDevice); }
string HelpDeviceStatus() { return Text(Msg::HelpDeviceStatus); }

bool DeviceOption(const char* device, bool check, string* error)
{
    if (device == nullptr)
        *error = Text(check ? Msg::DeviceToCheck : Msg::DeviceToPoll);
    return device != nullptr;
}

bool PortsToScan(const vector<string>& named, vector<PortInfo>* ports, string* error)
{
    if (named.empty()) {
        *error = Text(Msg::ScanNeedsDevices);
        return false;
    }
    for (const string& n : named) {
        PortInfo p;
        p.name = n;
        ports->push_back(p);
    }
    return true;
}

PortInfo LibraryPortInfo(int number, const char* device, const string& library, string* heading)
{
    PortInfo port;
    port.name = device;
    *heading = Text(Msg::CheckingDevice, {device, "COM" + std::to_string(number), library});
    return port;
}

string Choice(const PortInfo& port) { return Text(Msg::UseDevice, {port.name}); }

string FoundResult(const PortInfo& port, const string& library)
{
    return Text(Msg::ResultFoundDevice, {port.name, library, port.name});
}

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

// Gives this process a /dev of its own in which the ports of COM1 to COM9 (/dev/ttyS0 to
// /dev/ttyS8) are all `device`: a private mount namespace (in a user namespace when not root)
// with a tmpfs over /dev holding the few nodes a library may need. Each step is checked and
// the first failure stops it: nothing is created in, or opened from, the machine's own /dev.
bool PreparePorts(const char* device, string* error)
{
    auto failed = [&](const string& step) {
        *error = Text(Msg::DeviceNotPut, {device, step, strerror(errno)});
        return false;
    };
    char real[PATH_MAX];
    struct stat st;
    if (realpath(device, real) == nullptr || stat(real, &st) != 0) {
        *error = Text(Msg::DeviceMissing, {device, strerror(errno)});
        return false;
    }
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return failed("unshare(CLONE_NEWNS)");
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return failed("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        if (!WriteTo("/proc/self/setgroups", "deny") ||
            !WriteTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return failed("/proc/self/uid_map");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("mount --make-rprivate /");
    // The original /dev stays reachable under a temporary name while the new one is built.
    char old[] = "/tmp/tivprobe-dev.XXXXXX";
    if (mkdtemp(old) == nullptr)
        return failed("mkdtemp /tmp");
    auto undo = [&](const string& step) {
        int saved = errno;
        umount2(old, MNT_DETACH);
        rmdir(old);
        errno = saved;
        return failed(step);
    };
    if (mount("/dev", old, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return undo("mount --rbind /dev");
    struct statfs fs;
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
        return undo("mount tmpfs /dev");
    if (statfs("/dev", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
        errno = errno ? errno : EXDEV;
        return undo("statfs /dev");
    }
    // From here on /dev is our tmpfs: the nodes made below are files in it.
    string source = strncmp(real, "/dev/", 5) == 0 ? string(old) + (real + 4) : string(real);
    // A device named by a path outside /dev (metersim's link to its pseudo-terminal) is looked up
    // again at every open: the ports are symbolic links to that path, so that a link made anew
    // (the meter unplugged and plugged in again) is followed. The pseudo-terminals stay
    // reachable at their own names.
    string given = device;
    if (given[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return undo("getcwd");
        given = string(cwd) + "/" + given;
    }
    const bool follow = given.compare(0, 5, "/dev/") != 0;
    if (follow) {
        if (mkdir("/dev/pts", 0755) != 0)
            return undo("mkdir /dev/pts");
        if (mount((string(old) + "/pts").c_str(), "/dev/pts", nullptr, MS_BIND, nullptr) != 0)
            return undo("mount --bind /dev/pts");
    }
    struct Node {
        string from, to;
    };
    vector<Node> nodes;
    for (const char* name : {"null", "zero", "urandom", "random", "tty"})
        nodes.push_back({string(old) + "/" + name, string("/dev/") + name});
    for (int n = 0; n < 9; ++n)
        nodes.push_back({source, "/dev/ttyS" + std::to_string(n)});
    for (const Node& n : nodes) {
        if (follow && n.from == source) {
            if (symlink(given.c_str(), n.to.c_str()) != 0)
                return undo("ln -s " + given + " " + n.to);
            continue;
        }
        int fd = open(n.to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return undo("open " + n.to);
        close(fd);
        if (mount(n.from.c_str(), n.to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return undo("mount --bind " + n.to);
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

// The driver's own raw set-up with the given speed and format. With parity on, INPCK checks it
// (a byte with a parity error comes as NUL); with 7 data bits ISTRIP keeps the 8th bit out. A
// speed that termios has no code for is refused, never replaced by another.
bool Configure(Port* p, Settings s)
{
    termios t;
    if (tcgetattr(p->fd, &t) != 0)
        return false;
    SetRaw(&t);
    if (!SetSpeed(&t, s.baud))
        return false;
    t.c_iflag &= ~tcflag_t(INPCK | IGNPAR);
    if (s.data == 7) {
        t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | CS7;
        t.c_iflag |= ISTRIP;
    }
    if (s.parity != 'n') {
        t.c_cflag |= PARENB | (s.parity == 'o' ? PARODD : 0);
        t.c_iflag |= INPCK;
    }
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
    if (S_ISREG(st.st_mode))
        return Text(Msg::KindFile);
    if (S_ISDIR(st.st_mode))
        return Text(Msg::KindFolder);
    if (S_ISFIFO(st.st_mode))
        return Text(Msg::KindPipe);
    if (S_ISSOCK(st.st_mode))
        return Text(Msg::KindSocket);
    if (S_ISBLK(st.st_mode))
        return Text(Msg::KindBlock);
    return Text(Msg::KindOther);
}

bool Refuse(OpenError* e, int verdict, const string& what, const string& todo)
{
    e->verdict = verdict;
    e->what = what;
    e->todo = todo;
    return false;
}

bool OpenInto(const PortInfo& port, Port* p, OpenError* e)
{
    const string& path = port.name;
    p->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd < 0) {
        int code = errno;
        struct stat st;
        if (code == ENOENT || code == ENOTDIR || code == ENXIO || code == ENODEV)
            return Refuse(e, Absent, Text(Msg::NoSuchDevice, {path}), Text(Msg::NoSuchDeviceTodo));
        if (code == EACCES || code == EPERM)
            return Refuse(e, Busy, Text(Msg::MayNotOpen, {path, strerror(code)}),
                          Text(Msg::MayNotOpenTodo));
        if (code == EBUSY)
            return Refuse(e, Busy, Text(Msg::InUse, {path}), Text(Msg::InUseTodo, {path}));
        string what = stat(path.c_str(), &st) == 0
                          ? Text(Msg::NotSerialErrorKind, {path, strerror(code), Kind(st)})
                          : Text(Msg::NotSerialError, {path, strerror(code)});
        return Refuse(e, Absent, what, Text(Msg::NotSerialTodo));
    }
    struct stat st;
    if (!isatty(p->fd)) {
        bool known = fstat(p->fd, &st) == 0;
        close(p->fd);
        return Refuse(e, Absent,
                      known ? Text(Msg::NotSerialKind, {path, Kind(st)})
                            : Text(Msg::NotSerial, {path}),
                      Text(Msg::NotSerialTodo));
    }
    if (flock(p->fd, LOCK_EX | LOCK_NB) != 0) {
        close(p->fd);
        return Refuse(e, Busy, Text(Msg::InUseLocked, {path}), Text(Msg::InUseTodo, {path}));
    }
    ioctl(p->fd, TIOCEXCL);
    if (!Configure(p, DriverSettings)) {
        ioctl(p->fd, TIOCNXCL);
        close(p->fd);
        return Refuse(e, Absent, Text(Msg::TakesNoSettings, {path}), Text(Msg::NotSerialTodo));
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
        *lineErrors +=
            unsigned((c.frame - p->counts.frame) + (c.parity - p->counts.parity) +
                     (c.overrun - p->counts.overrun) + (c.buf_overrun - p->counts.buf_overrun));
        p->counts = c;
    }
}

bool Gone(Port* p)
{
    // A terminal that was hung up (its pty master closed, its USB adapter unplugged) fails
    // this query with EIO.
    int waiting = 0;
    return ioctl(p->fd, FIONREAD, &waiting) != 0 && errno == EIO;
}

void Close(Port* p)
{
    ioctl(p->fd, TIOCNXCL);
    close(p->fd);
    delete p;
}
