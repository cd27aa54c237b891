/*
 * Drives the master end of a pseudo-terminal for tests. OpenPty must succeed first; the other
 * calls write to it, drain it, or count bytes waiting at the device end.
 */
#include "tests/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool OpenPty(Pty* pty)
{
    // Non-blocking, so SentByPort returns at once when nothing has arrived, and SendToPort retries
    // on EAGAIN.
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const char* name = nullptr;
    // Short-circuit evaluation means name is set only when all three steps succeed.
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || (name = ptsname(fd)) == nullptr) {
        close(fd);
        return false;
    }
    pty->master = fd;
    pty->path = name;
    return true;
}

void ClosePty(Pty* pty)
{
    if (pty->master >= 0)
        close(pty->master);
    pty->master = -1;
}

bool SendToPort(const Pty& pty, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(pty.master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
            usleep(1000);
    }
    return true;
}

std::string SentByPort(const Pty& pty)
{
    std::string got;
    char buf[256];
    ssize_t n;
    // Ends at the first read that returns 0 or -1, including EAGAIN when nothing is waiting.
    while ((n = read(pty.master, buf, sizeof buf)) > 0)
        got.append(buf, size_t(n));
    return got;
}

int Queued(const Pty& pty)
{
    // A descriptor of its own: root may open the device even while another holds it.
    int fd = open(pty.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int n = -1;
    if (fd >= 0 && ioctl(fd, FIONREAD, &n) != 0)
        n = -1;
    if (fd >= 0)
        close(fd);
    return n;
}

int WaitUntilQueued(const Pty& pty, int count)
{
    int n = Queued(pty);
    // At most 2000 sleeps of 1 ms, about 2 s; a -1 from Queued ends the wait at once.
    for (int i = 0; i < 2000 && n >= 0 && n < count; ++i) {
        usleep(1000);
        n = Queued(pty);
    }
    return n;
}
