// metersim's pseudo-terminal and link.
//
// The device end starts raw, at 9600 baud with 2 stop bits, so that a driver's own settings
// (4800 baud, 1 stop bit) show as a change. This process keeps the device end open itself:
// the pseudo-terminal then outlives a driver's close and reopen, and what is sent while no
// driver has it open waits in its input queue, as it would in a serial port's.
//
// A Linux pseudo-terminal keeps the speed but always reports 8 data bits and no parity, so the
// reading side's format is also read from the input flags that go with it: ISTRIP (7 data
// bits) and INPCK with PARODD (parity checked, odd or even). Wine sets INPCK for parity but no
// ISTRIP, so under Wine a 7-bit format shows as 8 bits; speed and parity come through.
#include "pty.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "options.h"
#include "serial/port_posix.h"

using tivrel::SetRaw;
using tivrel::SetSpeed;
using tivrel::SpeedBaud;

using std::string;

bool OpenPty(Pty* p, string* error)
{
    auto failed = [&](const string& what) {
        *error = what + ": " + std::strerror(errno);
        ClosePty(p);
        return false;
    };
    p->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->master < 0 || grantpt(p->master) != 0 || unlockpt(p->master) != 0)
        return failed("cannot make a pseudo-terminal");
    const char* name = ptsname(p->master);
    if (name == nullptr)
        return failed("cannot name the pseudo-terminal");
    p->path = name;
    p->device = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->device < 0)
        return failed("cannot open the device end " + p->path);
    termios t;
    if (tcgetattr(p->device, &t) != 0)
        return failed("cannot read the settings of the device end");
    // Raw, so that nothing the meter sends is echoed back or changed on the way.
    SetRaw(&t);
    t.c_cflag |= CSTOPB;
    SetSpeed(&t, 9600);
    if (tcsetattr(p->device, TCSANOW, &t) != 0)
        return failed("cannot set the device end raw");
    return true;
}

void ClosePty(Pty* p)
{
    if (p->device >= 0)
        close(p->device);
    if (p->master >= 0)
        close(p->master);
    p->device = p->master = -1;
}

Format ReadSide(const Pty& p)
{
    termios t;
    if (tcgetattr(p.device, &t) != 0)
        return {0, 8, 'n'};
    Format f;
    // An input speed of 0 means "the output speed" (Wine sets only that one).
    f.baud = long(SpeedBaud(cfgetispeed(&t) != B0 ? cfgetispeed(&t) : cfgetospeed(&t)));
    tcflag_t size = t.c_cflag & CSIZE;
    f.data = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    if (f.data == 8 && (t.c_iflag & ISTRIP))
        f.data = 7;
    bool parity = (t.c_cflag & PARENB) || (t.c_iflag & INPCK);
    f.parity = !parity ? 'n' : (t.c_cflag & PARODD) ? 'o' : 'e';
    return f;
}

string Settings(const Pty& p)
{
    termios t;
    if (tcgetattr(p.device, &t) != 0)
        return "unreadable";
    unsigned long in = SpeedBaud(cfgetispeed(&t)), out = SpeedBaud(cfgetospeed(&t));
    Format f = ReadSide(p);
    const char* parity = f.parity == 'n' ? "no" : f.parity == 'o' ? "odd" : "even";
    char text[128];
    if (in == out)
        std::snprintf(text, sizeof text, "%lu baud", out);
    else
        std::snprintf(text, sizeof text, "%lu baud in, %lu baud out", in, out);
    return string(text) + ", " + std::to_string(f.data) + " data bits, " + parity + " parity, " +
           ((t.c_cflag & CSTOPB) ? "2" : "1") + " stop bit" + ((t.c_cflag & CSTOPB) ? "s" : "");
}

int HoldLink(const string& link)
{
    size_t slash = link.rfind('/');
    string folder = slash == string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
    string base = slash == string::npos ? link : link.substr(slash + 1);
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr)
        Fail("cannot make the link " + link + ": " + folder + ": " + std::strerror(errno));
    string key = "tivrel-metersim:" + string(real) + "/" + base;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (key.size() + 1 > sizeof a.sun_path)
        key = "tivrel-metersim:#" + std::to_string(std::hash<string>()(key));
    std::memcpy(a.sun_path + 1, key.data(), key.size());
    socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        Fail(string("cannot make a socket: ") + std::strerror(errno));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), size) == 0 && listen(s, 8) == 0)
        return s;
    if (errno != EADDRINUSE)
        Fail(string("cannot hold the link: ") + std::strerror(errno));
    string who = "another metersim";
    int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred cred = {};
    socklen_t credSize = sizeof cred;
    if (c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
        getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &credSize) == 0 && cred.pid > 0)
        who += " (process " + std::to_string(cred.pid) + ")";
    Fail(link + " is in use: " + who + " is still running on it. Stop that one first" +
         (cred.pid > 0 ? " (kill " + std::to_string(cred.pid) + ")" : string()) +
         ", or give another --link.");
}

// A symbolic link made under a temporary name and renamed into place. Whatever is at `link`
// already must be a symbolic link (a stale one from an earlier run); anything else is left
// alone and refused.
bool MakeLink(const string& link, const string& target, string* error)
{
    struct stat st;
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = link + " exists and is not a symbolic link";
        return false;
    }
    string temporary = link + ".metersim." + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), link.c_str()) != 0) {
        *error = "cannot make the link " + link + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void RemoveLink(const string& link, const string& target)
{
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && string(buf, size_t(n)) == target)
        unlink(link.c_str());
}
