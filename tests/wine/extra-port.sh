#!/bin/bash
# The builds for COM3 to COM9 under 64-bit Wine: each has its own texts and opens its own port,
# and tivrel5.dll reads a meter that metersim plays on COM5.
#
# A fresh Wine prefix in a private temporary folder whose COM1 to COM9 are all named in its
# registry before Wine first starts: COM5 leads to metersim's link, the others to paths that do
# not exist, so no port can reach a machine's serial device.
# Needs `make` first: dist/win64/COM3-COM9/tivrel{3..9}.dll (the extra folder of
# driver/build.h), dist/linux/metersim and build/win64/tools/hostcheck.exe. Prints "ok"/"FAIL" per check; exits non-zero on a failure.
# KEEP_TMP=1 keeps the temporary folder.
set -u
cd "$(dirname "$0")/../.."
root=$PWD
. scripts/wine-com.sh
. tests/checks.sh "extra-port"

metersim=$root/dist/linux/metersim
hostcheck=$root/build/win64/tools/hostcheck.exe
extra=$root/dist/win64/$(sed -n 's/^#define BUILD_EXTRA_FOLDER "\(.*\)"$/\1/p' driver/build.h)
need_built "$metersim" "$hostcheck" "$WINE64" "$extra"/tivrel{3,4,5,6,7,8,9}.dll

checks_tmp extra
prefix=$tmp/prefix
on_exit() { wine_prefix_stop "$prefix"; }

echo "== Wine tests of the builds for COM3 to COM9 (prefix in $tmp)"
if ! wine_prefix_create_ports "$prefix" "tivrel3;tivrel4;tivrel5;tivrel6;tivrel7;tivrel8;tivrel9" \
    "$tmp"/com{1,2,3,4,5,6,7,8,9} 2>"$tmp/prefix.err"; then
    expect "a fresh Wine prefix" "booted" "$(cat "$tmp/prefix.err")" "$prefix.boot.log"
    exit 1
fi
links=""
for n in 1 2 3 4 5 6 7 8 9; do links="$links $(readlink "$prefix/dosdevices/com$n")"; done
want=""
for n in 1 2 3 4 5 6 7 8 9; do want="$want $tmp/com$n"; done
expect "COM1 to COM9 of the prefix lead to the test's own paths" "$want" "$links"
[ "$want" = "$links" ] || exit 1
WINEPREFIX=$prefix "$WINESERVER" -p >/dev/null 2>&1

# Each extra build with its port missing: texts byte for byte, and the port it opens and how.
for n in 3 4 5 6 7 8 9; do
    WINEPREFIX=$prefix WINEDEBUG=+relay timeout 60 "$WINE64" "$hostcheck" \
        load 1 "$extra/tivrel$n.dll" texts 1 read 1 free 1 </dev/null >"$tmp/texts$n.out" 2>"$tmp/texts$n.err"
    expect "tivrel$n.dll: titre" "phm\\xe8tre Handylab2 en Com$n:" \
        "$(sed -n 's/^titre 1: //p' "$tmp/texts$n.out")" "$tmp/texts$n.out"
    expect "tivrel$n.dll: detail" \
        "DLL pour phm\\xe8tre Schott Handylab2 en com$n:, par Vosquet, le 23 janvier 2003" \
        "$(sed -n 's/^detail 1: //p' "$tmp/texts$n.out")"
    expect "tivrel$n.dll opens Com$n: (and nothing else) with the mode string" \
        "\"Com$n:\" \"baud=4800 parity=n data=8 stop=1\"" \
        "$(grep -Eo 'Call KERNEL32\.(CreateFileA|BuildCommDCBA)\([0-9a-f]+ "[^"]*"' "$tmp/texts$n.err" |
            sed 's/.*\(".*"\)/\1/' | tr '\n' ' ' | sed 's/ $//')" "$tmp/texts$n.err"
    expect "tivrel$n.dll with COM$n missing reads no value" "-777|-777|xxxxxxxx|xxxxxxx" \
        "$(sed -n 's/^read 1: //p' "$tmp/texts$n.out")" "$tmp/texts$n.out"
done

# tivrel5.dll reads the meter on COM5, set to the meter's settings.
start_sim "$tmp/com5" "$tmp/com5.sim" --watch --duration 60 --scenario lines \
    --line 'pH  6.87   21.0 C' --interval 0.2
WINEPREFIX=$prefix timeout 60 "$WINE64" "$hostcheck" load 1 "$extra/tivrel5.dll" \
    wait 1 '6.87|21|pH|T(\xb0C)' 10000 free 1 </dev/null >"$tmp/com5.out" 2>"$tmp/com5.err"
stop "$sim_pid"
expect "tivrel5.dll reads the meter on COM5" '6.87|21|pH|T(\xb0C)' \
    "$(sed -n 's/^reached 1: //p' "$tmp/com5.out" | head -n 1)" "$tmp/com5.out" "$tmp/com5.sim"
expect "COM5 is set to 4800 baud, 1 stop bit" "4800 baud, 8 data bits, no parity, 1 stop bit" \
    "$(sed -n 's/^port: //p' "$tmp/com5.sim" | tail -n 1)" "$tmp/com5.sim"
expect "nothing is written to COM5" "0 bytes received" \
    "$(grep -E '^received |^stop: ' "$tmp/com5.sim" | sed 's/.*sent, //')" "$tmp/com5.sim"

checks_done
