// The serial seam on POSIX systems: termios on a tty device.
#include "serial/port.h"
#include "serial/port_posix.h"
#include "serial/mode.h"
#include "base/hot_path.h"
#include "base/text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace tivrel {

void DevicePath(const char* name, char* path, size_t capacity)
{
    const char* p = name;
    if (p[0] == '\\' && p[1] == '\\' && p[2] == '.' && p[3] == '\\')
        p += 4;
    if (LowerAscii(p[0]) == 'c' && LowerAscii(p[1]) == 'o' && LowerAscii(p[2]) == 'm') {
        p += 3;
        unsigned n = 0;
        unsigned digits = 0;
        for (; *p >= '0' && *p <= '9' && digits < 6; ++p, ++digits)
            n = n * 10 + unsigned(*p - '0');
        if (*p == ':')
            ++p;
        if (digits > 0 && *p == '\0' && n >= 1) {
            snprintf(path, capacity, "/dev/ttyS%u", n - 1);
            return;
        }
    }
    snprintf(path, capacity, "%s", name);
}

bool ApplyMode(termios* t, const char* mode)
{
    const SerialMode m = ParseMode(mode);
    bool understood = m.whole;
    if (m.baud != 0) // an unknown speed leaves the record's own
        understood = SetSpeed(t, m.baud) && understood;
    if (m.parity != '\0') {
        // Parity checked: a byte received with an error comes through as NUL, never as the
        // byte it looked like, and is not dropped either.
        const tcflag_t bits = m.parity == 'e' ? PARENB : m.parity == 'o' ? PARENB | PARODD : 0;
        t->c_cflag = (t->c_cflag & ~tcflag_t(PARENB | PARODD)) | bits;
        t->c_iflag = (t->c_iflag & ~tcflag_t(INPCK | IGNPAR)) | (bits ? INPCK : 0);
    }
    if (m.data != 0) {
        // Fewer than 8 data bits: ISTRIP keeps the 8th bit out, whatever the device gives.
        static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        t->c_cflag = (t->c_cflag & ~tcflag_t(CSIZE)) | sizes[m.data - 5];
        t->c_iflag = (t->c_iflag & ~tcflag_t(ISTRIP)) | (m.data < 8 ? ISTRIP : 0);
    }
    if (m.stop != 0)
        t->c_cflag = (t->c_cflag & ~tcflag_t(CSTOPB)) | (m.stop == 2 ? CSTOPB : 0);
    return understood;
}

namespace {

OpenFailure OpenFailureOf(int code)
{
    switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return OpenFailure::Absent;
    case EBUSY: return OpenFailure::Busy;
    case EACCES:
    case EPERM: return OpenFailure::Denied;
    default: return OpenFailure::NotSerial;
    }
}

// The open, for the driver and for the tools that judge a port. A device that cannot be
// opened, or held for this process alone, is not used. Settings the device refuses leave it
// open, for the driver, which ignores them. The first failure is the reason in `result`.
int OpenDevice(const char* name, const char* mode, uint16_t timeoutMs, OpenResult* result)
{
    auto failed = [&](OpenFailure why, int code) {
        if (result->failure == OpenFailure::None)
            *result = {why, uint32_t(code)};
        return -1;
    };
    *result = {OpenFailure::None, 0};
    char path[256];
    DevicePath(name, path, sizeof path);

    // O_NONBLOCK: don't wait for carrier during the open; cleared again below.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(OpenFailureOf(errno), errno);

    // Exclusive use: flock keeps out other openers that lock (and closes the race between
    // open and TIOCEXCL); TIOCEXCL keeps out plain opens by non-root processes.
    OpenFailure why = !isatty(fd)                         ? OpenFailure::NotSerial
                      : flock(fd, LOCK_EX | LOCK_NB) != 0 ? OpenFailure::Busy
                      : ioctl(fd, TIOCEXCL) != 0          ? OpenFailure::NotSerial
                                                          : OpenFailure::None;
    if (why != OpenFailure::None) {
        const int code = errno;
        close(fd);
        return failed(why, code);
    }

    termios t;
    if (tcgetattr(fd, &t) != 0) {
        failed(OpenFailure::SettingsRefused, errno);
    } else {
        SetRaw(&t);
        if (!ApplyMode(&t, mode))
            failed(OpenFailure::SettingsRefused, EINVAL);
        // A read that finds nothing returns after the time-out (VTIME counts tenths of seconds).
        unsigned tenths = (timeoutMs + 99) / 100;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = cc_t(tenths > 255 ? 255 : tenths);
        if (tcsetattr(fd, TCSANOW, &t) != 0)
            failed(OpenFailure::SettingsRefused, errno);
    }

    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Why the last open of PlatformOpen failed.
uint32_t OpenFailed;

} // namespace

PortHandle PlatformOpen(const char* name, const char* mode, uint16_t timeoutMs)
{
    OpenResult result;
    int fd = OpenDevice(name, mode, timeoutMs, &result);
    if (fd < 0)
        OpenFailed = result.code;
    return fd < 0 ? NoPort : fd;
}

PortHandle PlatformOpenSaying(const char* name, const char* mode, uint16_t timeoutMs,
                              OpenResult* result)
{
    int fd = OpenDevice(name, mode, timeoutMs, result);
    if (fd >= 0 && result->failure != OpenFailure::None) {
        PlatformClose(fd);
        fd = -1;
    }
    return fd < 0 ? NoPort : fd;
}

bool PlatformSetMode(PortHandle port, const char* mode)
{
    termios t;
    if (tcgetattr(int(port), &t) != 0)
        return false;
    return ApplyMode(&t, mode) && tcsetattr(int(port), TCSANOW, &t) == 0;
}

// Fails on a port that has hung up (EIO): a pty whose other end closed, an unplugged adapter.
POLL_PATH bool PlatformQueued(PortHandle port, uint32_t* count)
{
    int n = 0;
    if (ioctl(int(port), FIONREAD, &n) != 0 || n < 0)
        return false;
    *count = uint32_t(n);
    return true;
}

unsigned PlatformRead(PortHandle port, unsigned char* buffer, unsigned n)
{
    for (;;) {
        ssize_t got = read(int(port), buffer, n);
        if (got >= 0)
            return unsigned(got);
        if (errno != EINTR)
            return 0; // EIO after a hang-up, for instance
    }
}

void PlatformClose(PortHandle port)
{
    int fd = int(port);
    // Leave the device openable for the next user: a tty that outlives this descriptor keeps
    // its exclusive flag otherwise.
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
}

uint32_t PlatformError() { return uint32_t(errno); }

uint32_t PlatformOpenError() { return OpenFailed; }

const char* PlatformErrorText(uint32_t code)
{
    switch (OpenFailureOf(int(code))) {
    case OpenFailure::Absent: return "no such port";
    case OpenFailure::Busy: return "another program uses it";
    case OpenFailure::Denied: return "access denied";
    default: return nullptr;
    }
}

void PlatformSay(const char* line)
{
    if (getenv("TIVREL_DEBUG") == nullptr)
        return;
    const size_t length = strlen(line);
    ssize_t written = write(STDERR_FILENO, line, length);
    (void)written; // nowhere to say that it failed
}

// The coarse clock (a few ms steps) costs a fraction of the precise one, and the poll reads
// it whenever the port has nothing waiting.
uint32_t PlatformMilliseconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return uint32_t(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000);
}

} // namespace tivrel
