// The serial seam on POSIX systems: termios on a tty device.
#include "serial/port.h"
#include "serial/port_posix.h"
#include "base/hot_path.h"
#include "base/text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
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

void ApplyMode(termios* t, const char* mode)
{
    const char* p = mode;
    while (*p != '\0') {
        while (*p == ' ')
            ++p;
        char key[16] = {};
        char value[16] = {};
        unsigned k = 0;
        for (; *p != '\0' && *p != '=' && *p != ' '; ++p)
            if (k + 1 < sizeof key)
                key[k++] = LowerAscii(*p);
        if (*p != '=') // a word without a value
            continue;
        ++p;
        unsigned v = 0;
        for (; *p != '\0' && *p != ' '; ++p)
            if (v + 1 < sizeof value)
                value[v++] = LowerAscii(*p);

        if (strcmp(key, "baud") == 0) {
            unsigned baud = 0;
            for (const char* d = value; *d >= '0' && *d <= '9'; ++d)
                baud = baud * 10 + unsigned(*d - '0');
            SetSpeed(t, baud); // an unknown speed leaves the record's own
        } else if (strcmp(key, "parity") == 0) {
            if (value[0] == 'n') {
                t->c_cflag &= ~tcflag_t(PARENB | PARODD);
            } else if (value[0] == 'e') {
                t->c_cflag = (t->c_cflag | PARENB) & ~tcflag_t(PARODD);
            } else if (value[0] == 'o') {
                t->c_cflag |= PARENB | PARODD;
            }
        } else if (strcmp(key, "data") == 0) {
            static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
            if (value[0] >= '5' && value[0] <= '8' && value[1] == '\0')
                t->c_cflag = (t->c_cflag & ~tcflag_t(CSIZE)) | sizes[value[0] - '5'];
        } else if (strcmp(key, "stop") == 0) {
            if (strcmp(value, "1") == 0)
                t->c_cflag &= ~tcflag_t(CSTOPB);
            else if (strcmp(value, "2") == 0)
                t->c_cflag |= CSTOPB;
        }
    }
}

PortHandle PlatformOpen(const char* name, const char* mode, uint16_t timeoutMs)
{
    char path[256];
    DevicePath(name, path, sizeof path);

    // O_NONBLOCK: don't wait for carrier during the open; cleared again below.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NoPort;

    // Exclusive use: flock keeps out other openers that lock (and closes the race between
    // open and TIOCEXCL); TIOCEXCL keeps out plain opens by non-root processes.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        return NoPort;
    }

    termios t;
    if (tcgetattr(fd, &t) == 0) {
        SetRaw(&t);
        ApplyMode(&t, mode);
        // A read that finds nothing returns after the time-out (VTIME counts tenths of seconds).
        unsigned tenths = (timeoutMs + 99) / 100;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = cc_t(tenths > 255 ? 255 : tenths);
        tcsetattr(fd, TCSANOW, &t);
    }

    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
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

uint32_t PlatformMilliseconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000);
}

} // namespace tivrel
