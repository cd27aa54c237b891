// A /dev of the process's own: see private_dev_posix.h.
#include "private_dev_posix.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

using std::string;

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

bool DeviceOf(const char* path, dev_t* id)
{
    struct stat s;
    if (stat(path, &s) != 0)
        return false;
    *id = s.st_dev;
    return true;
}

// A private mount namespace, in a user namespace of its own when not root and the plan
// allows it; its mounts private. The step that failed, or empty.
string Unshare(bool userNamespace)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (geteuid() == 0 || !userNamespace) {
        if (unshare(CLONE_NEWNS) != 0)
            return "unshare(CLONE_NEWNS)";
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "unshare(CLONE_NEWUSER | CLONE_NEWNS)";
        if (!WriteTo("/proc/self/setgroups", "deny") ||
            !WriteTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "/proc/self/uid_map";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "mount --make-rprivate /";
    return string();
}

// The new /dev over the machine's, which stays reachable at `kept`: a tmpfs of its own. The
// step that failed, or empty.
string MountTmpfs(const string& kept, dev_t* id)
{
    if (mount("/dev", kept.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return "mount --rbind /dev";
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
        return "mount tmpfs /dev";
    struct statfs fs;
    dev_t machine = 0;
    if (statfs("/dev", &fs) != 0 || fs.f_type != TMPFS_MAGIC || !DeviceOf(kept.c_str(), &machine) ||
        !DeviceOf("/dev", id) || *id == machine) {
        errno = errno ? errno : EXDEV;
        return "statfs /dev";
    }
    return string();
}

// One node of the new /dev; a `from` in /dev/ is the machine's, reached at `kept`. O_EXCL:
// never a node that is already there. The step that failed, or empty.
string MakeNode(const DevNode& n, const string& kept)
{
    const string from = n.from.compare(0, 5, "/dev/") == 0 ? kept + n.from.substr(4) : n.from;
    if (n.link)
        return symlink(from.c_str(), n.path.c_str()) == 0 ? string() : "ln -s " + from + " " + n.path;
    int fd = open(n.path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return "open " + n.path;
    close(fd);
    if (!from.empty() && mount(from.c_str(), n.path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "mount --bind " + n.path;
    return string();
}

// What goes in the new /dev: the plan's nodes and the few a library may need.
string MakeNodes(const PrivateDevPlan& plan, const string& kept)
{
    string failed;
    for (const char* name : {"null", "zero", "urandom", "random", "tty"})
        if (failed.empty())
            failed = MakeNode({string("/dev/") + name, string("/dev/") + name, false}, kept);
    // New pseudo-terminals come from the pts instance's own multiplexer.
    if (failed.empty() && plan.pts) {
        if (mkdir("/dev/pts", 0755) != 0)
            failed = "mkdir /dev/pts";
        else if (mount((kept + "/pts").c_str(), "/dev/pts", nullptr, MS_BIND | MS_REC, nullptr) != 0)
            failed = "mount --rbind /dev/pts";
        else if (symlink("pts/ptmx", "/dev/ptmx") != 0)
            failed = "ln -s pts/ptmx /dev/ptmx";
    }
    for (const DevNode& n : plan.nodes)
        if (failed.empty())
            failed = MakeNode(n, kept);
    return failed;
}

} // namespace

bool BuildPrivateDev(const PrivateDevPlan& plan, string* step, dev_t* id)
{
    *step = Unshare(plan.userNamespace);
    if (!step->empty())
        return false;
    // The machine's /dev stays reachable under a temporary name while the new one is built.
    char kept[] = "/tmp/tivrel-dev.XXXXXX";
    if (mkdtemp(kept) == nullptr) {
        *step = "mkdtemp /tmp";
        return false;
    }
    *step = MountTmpfs(kept, id);
    if (step->empty())
        *step = MakeNodes(plan, kept);
    const int saved = errno;
    umount2(kept, MNT_DETACH);
    rmdir(kept);
    errno = saved;
    return step->empty();
}
