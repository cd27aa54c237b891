#!/bin/sh
# make release from two clean clones of the current commit, in folders of different names and
# depths, and the archives compared byte for byte. Takes a few minutes (two full builds); not
# part of make test. KEEP_TMP=1 keeps the clones.
set -u
cd "$(dirname "$0")/.."
src=$PWD
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tivrel-clones.XXXXXX") || exit 1
trap '[ -n "${KEEP_TMP:-}" ] && echo "check-release-clones: kept $tmp" || rm -rf "$tmp"' EXIT
a=$tmp/a/tivrel
b=$tmp/second/clone/of/tivrel
for dir in "$a" "$b"; do
    git clone -q "$src" "$dir" || exit 1
    echo "== make release in $dir"
    if ! timeout 1800 make -C "$dir" release >"$dir.log" 2>&1; then
        tail -n 40 "$dir.log" >&2
        echo "check-release-clones: make release failed in $dir" >&2
        exit 1
    fi
    tail -n 1 "$dir.log"
done
status=0
for f in $(ls "$a/dist/release"); do
    cmp "$a/dist/release/$f" "$b/dist/release/$f" || status=1
done
[ "$(ls "$a/dist/release")" = "$(ls "$b/dist/release")" ] || status=1
ls -l "$a/dist/release"
[ $status -eq 0 ] && echo "check-release-clones: both clones give the same archives, byte for byte"
exit $status
