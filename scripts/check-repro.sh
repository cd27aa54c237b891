#!/bin/sh
# Reproducible builds: copies the source tree to a folder of another name and depth, builds the
# win32 preset there, and compares the win32 files byte for byte with those of dist/win32
# (run `make` first). A build path or a link time stamp in a file shows up as a difference.
# KEEP_TMP=1 keeps the copy.
set -u
cd "$(dirname "$0")/.."
root=$PWD
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tivrel-repro.XXXXXX") || exit 1
trap '[ -n "${KEEP_TMP:-}" ] && echo "check-repro: kept $tmp" || rm -rf "$tmp"' EXIT
other=$tmp/another/source-tree
mkdir -p "$other"

# The files git knows of or would add, as they are now (not only the last commit).
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$other" || exit 1
(cd "$other" && cmake --preset win32 >"$tmp/configure.log" 2>&1 &&
    timeout 600 cmake --build --preset win32 >"$tmp/build.log" 2>&1) || {
    echo "check-repro: the build in $other failed:" >&2
    tail -n 30 "$tmp/configure.log" "$tmp/build.log" >&2
    exit 1
}

status=0
count=0
# The files of dist/win32, from driver/build.h: the main builds at the top, the others in the
# extra folder.
build() { sed -n "s/^#define BUILD_$1 //p" "$root/driver/build.h" | tr -d '"'; }
files=tivprobe.exe
for n in $(seq "$(build FIRST_PORT)" "$(build LAST_PORT)"); do
    if [ "$n" -le "$(build LAST_MAIN_PORT)" ]; then files="$files tivrel$n.dll"
    else files="$files $(build EXTRA_FOLDER)/tivrel$n.dll"; fi
done
for f in $files; do
    if ! cmp "$root/dist/win32/$f" "$other/dist/win32/$f"; then
        echo "check-repro: dist/win32/$f differs when built in $other" >&2
        status=1
    fi
    count=$((count + 1))
done
# Neither folder's name may be in a file.
if grep -rl -e "$root" -e "$other" "$root/dist/win32" "$other/dist/win32"; then
    echo "check-repro: the files above hold a source or build path" >&2
    status=1
fi
[ $status -eq 0 ] && echo "check-repro: the $count win32 files are the same, byte for byte, from $root and $other"
exit $status
