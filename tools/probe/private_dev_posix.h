// A /dev of the process's own (Linux), for tivprobe's --device and for the tests that load the
// libraries: a private mount namespace with a tmpfs over /dev that holds only the nodes asked
// for, so that a library's port is whatever was put there and never the machine's device.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A file of the new /dev: an empty one, or one with `from` bound over it, or a symbolic link
// to `from`. A `from` under /dev/ names the machine's own node.
struct DevNode {
    std::string path; // "/dev/ttyS0"
    std::string from; // empty for an empty file
    bool link = false;
};

struct PrivateDevPlan {
    bool userNamespace = false; // when not root: in a user namespace of its own; else root only
    bool pts = false;           // /dev/pts and /dev/ptmx, for new pseudo-terminals
    std::vector<DevNode> nodes; // besides null, zero, urandom, random and tty, always there
};

// Builds it. Each step is checked and the first failure stops it, so that nothing is ever
// created in, or opened from, the machine's own /dev: false with that step (as the command
// that does it: "mount tmpfs /dev") in `step`, and errno kept. On success the device number
// of the new /dev's tmpfs in `id`.
bool BuildPrivateDev(const PrivateDevPlan& plan, std::string* step, dev_t* id);
