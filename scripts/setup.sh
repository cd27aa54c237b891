#!/bin/sh
# Installs the Debian packages the build and the tests need, and only those that are missing.
# Safe to run again: with everything present it does nothing.
set -eu

PACKAGES="
cmake ninja-build make g++ g++-multilib
g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
googletest libgtest-dev libbenchmark-dev
clang libclang-rt-14-dev
qemu-user-static qemu-system-x86 debootstrap e2fsprogs
wine64 file util-linux procps python3 locales
python3-pefile
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "setup: installing:$missing"
if [ "$(id -u)" = 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "setup: run as root: apt-get update && apt-get install -y$missing" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# Another apt-get or dpkg (an automatic update, say) may hold the package lock. Wait for it, at
# most TIVREL_APT_LOCK_WAIT seconds (default 15 minutes), rather than fail at once.
lock_wait=${TIVREL_APT_LOCK_WAIT:-900}
deadline=$(($(date +%s) + lock_wait))
log=$(mktemp)
status=$(mktemp)
trap 'rm -f "$log" "$status"' EXIT

# apt ARGS...: apt-get ARGS, again every 5 s while it fails only because another process holds
# one of its locks, until the deadline. apt-get itself waits for the dpkg lock (its
# DPkg::Lock::Timeout); the lists and archives locks it does not wait for.
apt() {
    said=""
    while :; do
        left=$((deadline - $(date +%s)))
        [ "$left" -gt 0 ] || left=0
        # Its messages are shown as they come and kept to tell a lock from another failure.
        { if $SUDO apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1 1>&3; then
            echo 0 >"$status"
        else
            echo $? >"$status"
        fi | tee "$log" >&2; } 3>&1
        [ "$(cat "$status")" = 0 ] && return 0
        if ! grep -q 'Could not get lock' "$log" || [ "$(date +%s)" -ge "$deadline" ]; then
            [ -z "$said" ] || echo "setup: the package lock was still held after $lock_wait s" >&2
            return 1
        fi
        if [ -z "$said" ]; then
            echo "setup: another apt-get or dpkg holds the package lock; waiting for it" \
                "(at most $lock_wait s; TIVREL_APT_LOCK_WAIT sets the limit)" >&2
            said=yes
        fi
        sleep 5
    done
}

apt update -q
# shellcheck disable=SC2086
apt install -y -q --no-install-recommends $missing
