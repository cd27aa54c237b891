// tivprobe's platform seam on Linux.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

#include "driver/build.h"
#include "platform.h"
#include "private_dev_posix.h"

using tivrel::PlatformQueued;

using std::string;
using std::vector;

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

string NotAFolder(const string& path, bool* missing)
{
    struct stat st;
    const bool there = stat(path.c_str(), &st) == 0;
    *missing = !there && (errno == ENOENT || errno == ENOTDIR);
    return there && !S_ISDIR(st.st_mode) ? Kind(st) : string();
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

string FullPath(const string& path)
{
    char real[PATH_MAX];
    if (realpath(FolderOf(path).c_str(), real) == nullptr)
        return path;
    return string(real) + (real[1] == '\0' ? "" : "/") + FileName(path);
}

string PathIn(const string& folder, const string& name) { return FullPath(folder + "/" + name); }

bool SamePath(const string& a, const string& b)
{
    // An existing file: what it leads to.
    auto resolved = [](const string& path) {
        string full = FullPath(path);
        char target[PATH_MAX];
        return realpath(full.c_str(), target) != nullptr ? string(target) : full;
    };
    return resolved(a) == resolved(b);
}

const char FolderSeparator = '/';

string ProgramFile()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? string(self, size_t(n)) : string("tivprobe");
}

string OwnFolder()
{
    const char* home = getenv("HOME");
    return home != nullptr && *home != '\0' ? home : ".";
}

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

void* LoadDriver(const string& full, string* error)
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
    *heading = Text(Msg::CheckingDevice, {device, ComName(number), library});
    return port;
}

string FoundResult(const PortInfo& port, const string& library)
{
    return Text(Msg::ResultFoundDevice, {port.name, library, port.name});
}

vector<string> LibrariesBeside(string*) { return {}; }

// Gives this process a /dev of its own in which the ports of the builds (COM1 to COM9,
// /dev/ttyS0 to /dev/ttyS8) and COM`named` are all `device`: a private mount namespace (in a
// user namespace when not root) with a tmpfs over /dev holding the few nodes a library may
// need (private_dev_posix.h). Each step is checked and the first failure stops it: nothing is
// created in, or opened from, the machine's own /dev.
bool PreparePorts(const char* device, int named, string* error)
{
    char real[PATH_MAX];
    struct stat st;
    if (realpath(device, real) == nullptr || stat(real, &st) != 0) {
        *error = Text(Msg::DeviceMissing, {device, strerror(errno)});
        return false;
    }
    // A device named by a path outside /dev (metersim's link to its pseudo-terminal) is looked up
    // again at every open: the ports are symbolic links to that path, so that a link made anew
    // (the meter unplugged and plugged in again) is followed. The pseudo-terminals stay
    // reachable at their own names.
    string given = device;
    if (given[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            *error = Text(Msg::DeviceNotPut, {device, "getcwd", strerror(errno)});
            return false;
        }
        given = string(cwd) + "/" + given;
    }
    PrivateDevPlan plan;
    plan.userNamespace = true;
    plan.pts = given.compare(0, 5, "/dev/") != 0;
    for (int n = BUILD_FIRST_PORT; n <= std::max(BUILD_LAST_PORT, named); ++n)
        if (n <= BUILD_LAST_PORT || n == named)
            plan.nodes.push_back(
                {"/dev/ttyS" + std::to_string(n - 1), plan.pts ? given : string(real), plan.pts});
    string step;
    dev_t id;
    if (!BuildPrivateDev(plan, &step, &id)) {
        *error = Text(Msg::DeviceNotPut, {device, step, strerror(errno)});
        return false;
    }
    return true;
}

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

} // namespace

// A name without a folder is a file in the current folder: "./" before it, so that the
// library's open never reads it as a COM port name (com1 is /dev/ttyS0 there).
string SeamName(const PortInfo& port)
{
    return port.name.find('/') == string::npos ? "./" + port.name : port.name;
}

OpenError OpenFailed(const PortInfo& port, const OpenResult& result)
{
    const string& path = port.name;
    const int code = int(result.code);
    struct stat st;
    const bool known = stat(path.c_str(), &st) == 0;
    switch (result.failure) {
    case OpenFailure::Absent:
        return {Absent, Text(Msg::NoSuchDevice, {path}), Text(Msg::NoSuchDeviceTodo)};
    case OpenFailure::Denied:
        return {Busy, Text(Msg::MayNotOpen, {path, strerror(code)}), Text(Msg::MayNotOpenTodo)};
    case OpenFailure::Busy:
        // The lock is another opener's that locks too; EBUSY, the exclusive flag of one that
        // does not.
        return {Busy, Text(code == EWOULDBLOCK ? Msg::InUseLocked : Msg::InUse, {path}),
                Text(Msg::InUseTodo, {path})};
    case OpenFailure::SettingsRefused:
        return {Absent, Text(Msg::TakesNoSettings, {path}), Text(Msg::NotSerialTodo)};
    case OpenFailure::NotSerial:
    case OpenFailure::None: break;
    }
    string what = code == ENOTTY ? (known ? Text(Msg::NotSerialKind, {path, Kind(st)})
                                          : Text(Msg::NotSerial, {path}))
                  : known        ? Text(Msg::NotSerialErrorKind, {path, strerror(code), Kind(st)})
                                 : Text(Msg::NotSerialError, {path, strerror(code)});
    return {Absent, what, Text(Msg::NotSerialTodo)};
}

// A terminal keeps its settings after the last close: the check puts back those it found, so
// that a terminal named by mistake is not left raw at the meter's speed. The terminal that
// tivprobe runs in (its controlling terminal, by any name: /dev/tty, /dev/pts/3) is never
// opened for the check.
bool BeforeOpen(const PortInfo& port, CheckedPort* p, OpenError* e)
{
    const int fd = open(SeamName(port).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true; // the check's open says why
    struct termios found;
    const bool terminal = tcgetattr(fd, &found) == 0;
    const bool own = terminal && tcgetsid(fd) != -1;
    close(fd);
    if (own) {
        *e = {Absent, Text(Msg::OwnTerminal, {port.name}), Text(Msg::OwnTerminalTodo)};
        return false;
    }
    if (terminal)
        p->found.assign(reinterpret_cast<const char*>(&found), sizeof found);
    return true;
}

void BeforeClose(CheckedPort* p)
{
    struct termios found;
    if (p->found.size() != sizeof found)
        return;
    memcpy(&found, p->found.data(), sizeof found);
    tcsetattr(int(p->handle), TCSANOW, &found);
}

bool Waiting(CheckedPort* p, uint32_t* count, unsigned* lineErrors)
{
    if (!PlatformQueued(p->handle, count))
        return false;
    serial_icounter_struct c;
    if (ioctl(int(p->handle), TIOCGICOUNT, &c) == 0) {
        unsigned long total = c.frame + c.parity + c.overrun + c.buf_overrun;
        if (p->counted)
            *lineErrors += unsigned(total - p->lineErrors);
        p->lineErrors = total;
        p->counted = true;
    }
    return true;
}

// The acquisition program is a Windows program: on Linux there is no driver folder of its to
// look for, and the file manager hides no extension.
vector<DriverFolder> FindDriverFolders(const vector<string>&, double, bool* cut)
{
    *cut = false;
    return {};
}

string CopyCommand(const string& file, const string& folder)
{
    return "cp '" + file + "' '" + folder + "/'";
}

vector<string> MoreExtension(const string&) { return {}; }
