#!/bin/bash
# The 64-bit Windows libraries under 64-bit Wine, reading meters that metersim plays on
# pseudo-terminals. One fresh Wine prefix in a private temporary folder, its COM1 to COM12
# mapped to $tmp/com1 to $tmp/com12 before Wine first starts; each case starts a metersim
# whose symbolic link is one of those paths (no metersim: a missing port), and drives the
# libraries through hostcheck.exe, a scripted host (tests/wine/hostcheck.cpp). A copy of
# tivrel1.dll named tivrel12.dll stands for a meter on a USB adapter that came up as COM12.
#
# Needs `make` first: dist/win64/tivrel{1,2}.dll, dist/linux/metersim,
# build/win64/tools/hostcheck.exe and modecheck.exe. Prints "ok"/"FAIL" per check and a
# closing count; exits non-zero on any failure. Every wait is bounded; everything started is
# stopped on exit.
# KEEP_TMP=1 keeps the temporary folder (logs, traces, outputs) for a look afterwards.
set -u
cd "$(dirname "$0")/../.."
root=$PWD
. scripts/wine-com.sh
. tests/checks.sh "wine tests"
. tests/wine/relay.sh

metersim=$root/dist/linux/metersim
hostcheck=$root/build/win64/tools/hostcheck.exe
modecheck=$root/build/win64/tools/modecheck.exe
probe=$root/dist/win64/tivprobe.exe
dll1=$root/dist/win64/tivrel1.dll
dll2=$root/dist/win64/tivrel2.dll
need_built "$metersim" "$hostcheck" "$modecheck" "$probe" "$dll1" "$dll2" "$WINE64"

checks_tmp wine
prefix=$tmp/prefix
# tivrel1.dll copied under the name that makes it open COM12, in a folder of its own.
dll12=$tmp/named/tivrel12.dll
mkdir "$tmp/named" && cp "$dll1" "$dll12" || die "cannot copy $dll1 to $dll12"
on_exit() { wine_prefix_stop "$prefix"; }

# field FILE PREFIX: what follows "PREFIX: " on the first such line of FILE.
field() { sed -n "s/^$2: //p" "$1" | head -n 1; }

# wait_for FILE REGEX SECONDS: until a line of FILE matches.
wait_for() {
    local i
    for ((i = 0; i < $3 * 20; i++)); do
        grep -Eq "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# sim PORT NAME ARGS...: metersim for COM<PORT> (its link at $tmp/com<PORT>), logging to
# $tmp/NAME.sim; waits until the link is there. Sets sim_pid.
sim() { start_sim "$tmp/com$1" "$tmp/$2.sim" --watch --duration 60 "${@:3}"; }

# host NAME ARGS...: runs hostcheck.exe with ARGS under Wine; output in $tmp/NAME.out, Wine's
# messages in $tmp/NAME.err.
host() {
    local name=$1
    shift
    WINEPREFIX=$prefix timeout 60 "$WINE64" "$hostcheck" "$@" </dev/null >"$tmp/$name.out" 2>"$tmp/$name.err"
}

# The reading a complete last line sends, from metersim's log: "line N: pH 7.01 25.0" or
# "line N: mV -123". The decoder reads the temperature from positions 13..15, "25." of
# "25.0": the whole degrees.
last_line_reading() {
    awk '/^line [0-9]+: pH /{mode = "pH"; v = $4; t = $5}
         /^line [0-9]+: mV /{mode = "mV"; v = $4}
         END {
             if (mode == "pH") printf "%s|%d|pH|T(\\xb0C)\n", v + 0, int(t)
             else if (mode == "mV") printf "%s|-777|mV|\n", v + 0
         }' "$1"
}

# Every reading a host saw must pair its labels as the decoder does: pH with T(degrees C), mV
# with no temperature, and before any line neither label nor value. A reading is four calls
# (values, then labels): when the port is lost between them, its values are from before the
# loss and its labels from after. Such a reading passes only when the next one is the
# no-value picture.
check_pairing() {
    local name=$1 file=$2 bad
    bad=$(awk -F'|' '/^(seen|read|reached) / {
        split($1, head, ": "); v0 = head[2]
        none = $3 == "xxxxxxxx" && $4 == "xxxxxxx"
        if (split_reading != "" && !(none && v0 == "-777" && $2 == "-777")) print split_reading
        split_reading = ""
        ok = ($3 == "pH" && $4 == "T(\\xb0C)") ||
             ($3 == "mV" && $4 == "" && $2 == "-777") ||
             (none && v0 == "-777" && $2 == "-777")
        if (!ok && none) split_reading = $0
        else if (!ok) print
    }
    END { if (split_reading != "") print split_reading }' "$file")
    if [ -z "$bad" ]; then pass "$name"; else fail "$name" "$bad"; fi
}

# check_quiet NAME LOG: the device side of the pseudo-terminal wrote nothing.
check_quiet() {
    local got
    got=$(grep -E '^received |^stop: ' "$2" | sed 's/.*sent, //')
    expect "$1" "0 bytes received" "$got" "$2"
}

echo "== Wine tests (prefix in $tmp)"
# Every port up to COM123 is named: Wine would give a port left out a /dev/ttyS* device.
if ! wine_prefix_create_ports "$prefix" "tivrel1;tivrel2;tivrel12;tivrel123" "$tmp"/com{1..123}; then
    fail "a fresh Wine prefix with COM1 to COM12 on the test's own paths" -- "$prefix.boot.log"
    checks_done
    exit 1
fi
# One server for all cases, so that each run starts in a moment.
WINEPREFIX=$prefix "$WINESERVER" -p >"$tmp/wineserver.log" 2>&1

# The mode strings of the drivers and tivprobe, as BuildCommDCBA reads them and as serial/mode.h
# does (the POSIX seam, tivprobe): the same settings (tests/wine/modecheck.cpp).
WINEPREFIX=$prefix timeout 60 "$WINE64" "$modecheck" </dev/null >"$tmp/modecheck.out" \
    2>"$tmp/modecheck.out.err"
check "BuildCommDCBA and serial/mode.h read each mode string alike" 0 $? "$tmp/modecheck.out" \
    "^ok "

# ---------------------------------------------------------------------------------------------
# Both libraries in one process, each on its own port, traced: what they call, how the port
# ends up set, and that nothing goes back to the meter.
sim 1 own1 --scenario lines --line 'pH  7.01   25.0 C' --interval 0.2
sim 2 own2 --scenario lines --line '  -42mV' --interval 0.2
WINEDEBUG=+relay host own load 1 "$dll1" load 2 "$dll2" texts 1 texts 2 labels 1 labels 2 \
    wait 1 '7.01|25|pH|T(\xb0C)' 10000 wait 2 '-42|-777|mV|' 10000 sleep 300 free 1 free 2
stop_all

for k in 1 2; do
    expect "tivrel$k.dll loads next to the other" "ok" \
        "$(grep -q "^load $k: base 0x" "$tmp/own.out" && echo ok)" "$tmp/own.out" "$tmp/own.err"
    expect "tivrel$k.dll: titre, byte for byte" "phm\\xe8tre Handylab2 en Com$k:" \
        "$(field "$tmp/own.out" "titre $k")"
    expect "tivrel$k.dll: detail, byte for byte" \
        "DLL pour phm\\xe8tre Schott Handylab2 en com$k:, par Vosquet, le 23 janvier 2003" \
        "$(field "$tmp/own.out" "detail $k")"
    expect "tivrel$k.dll: labels before any reading" "xxxxxxxx|xxxxxxx" \
        "$(field "$tmp/own.out" "labels $k")"
done
expect "tivrel1.dll reads the pH line on COM1" '7.01|25|pH|T(\xb0C)' \
    "$(field "$tmp/own.out" "reached 1")" "$tmp/own.out"
expect "tivrel2.dll reads the mV line on COM2" '-42|-777|mV|' \
    "$(field "$tmp/own.out" "reached 2")" "$tmp/own.out"

# The port as the pseudo-terminal sees it. metersim starts it at 9600 baud with 2 stop bits,
# so these are the library's settings. (A Linux pty always reports 8 data bits and no
# parity; the mode string in the trace below covers those.)
for k in 1 2; do
    expect "COM$k is set to 4800 baud, 1 stop bit" \
        "4800 baud, 8 data bits, no parity, 1 stop bit" \
        "$(sed -n 's/^port: //p' "$tmp/own$k.sim" | tail -n 1)" "$tmp/own$k.sim"
    check_quiet "nothing is written to COM$k" "$tmp/own$k.sim"
done

# The relay trace, one library at a time: its calls are those returning into its own image.
# calls_of K [NAME]: library K's calls in the trace of host run NAME (default own), as
# relay_calls gives them.
calls_of() {
    local base size run=${2:-own}
    read -r base size < <(sed -n "s/^load $1: base 0x\([0-9a-f]*\) size 0x\([0-9a-f]*\)$/\1 \2/p" "$tmp/$run.out")
    [ -n "$base" ] || return 0
    relay_calls "$tmp/$run.err" "$((16#$base))" "$((16#$base + 16#$size))"
}

# own_name_check WHAT K RUN CALLS: the first call of library K in host run RUN, whose calls
# are in the file CALLS, but for the look-up of the functions that Windows 95 lacks, asks for
# the library's own file name, which may name its port, in full: into a buffer of 32768
# characters.
own_name_check() {
    local base
    base=$(sed -n "s/^load $2: base 0x\([0-9a-f]*\) .*/\1/p" "$tmp/$3.out")
    expect "$1 first asks for its own file name, whole" "GetModuleFileNameW($base,ptr,00008000)" \
        "$(grep -v ' = ' "$4" | grep -Ev '^(GetModuleHandleA|GetProcAddress)\(' | head -n 1 |
            sed -E 's/^GetModuleFileNameW\(0*([0-9a-f]+),[0-9a-f]+,/GetModuleFileNameW(\1,ptr,/')" "$4"
}
for k in 1 2; do
    calls_of $k >"$tmp/calls$k"
    handle=$(sed -n 's/^CreateFileA = //p' "$tmp/calls$k" | head -n 1)
    # The set-up, in order, with the handle CreateFileA returned.
    own_name_check "tivrel$k.dll" $k own "$tmp/calls$k"
    got=$(open_calls "$handle" <"$tmp/calls$k")
    expect "tivrel$k.dll opens Com$k: for reading and writing, unshared, and sets it up" \
        "$(setup_want "Com$k:")" "$got" "$tmp/calls$k"
    # It does read through the traced calls, so the absence of writes below means something.
    expect "tivrel$k.dll reads its port through ClearCommError and ReadFile" "yes" \
        "$(grep -q '^ClearCommError(' "$tmp/calls$k" && grep -q '^ReadFile(' "$tmp/calls$k" && echo yes)" \
        "$tmp/calls$k"
    expect "tivrel$k.dll closes its port when unloaded" "CloseHandle(HANDLE)" \
        "$(grep -E "^CloseHandle\($handle\)" "$tmp/calls$k" | sed "s/($handle)/(HANDLE)/")" "$tmp/calls$k"
    writes=$(grep -E '^(WriteFile|WriteFileEx|WriteFileGather|TransmitCommChar|SetCommBreak|EscapeCommFunction|PurgeComm|DeviceIoControl|NtWriteFile|NtDeviceIoControlFile)\(' "$tmp/calls$k")
    expect "tivrel$k.dll makes no call that sends or signals to the port" "" "$writes"
done

# ---------------------------------------------------------------------------------------------
# tivrel1.dll copied as tivrel12.dll: its file name gives its port. It opens COM12 by the
# device name that Windows needs above COM9, with the calls and arguments of COM1 otherwise,
# names COM12 in its texts, and reads the meter there.
sim 12 own12 --scenario lines --line 'pH  5.43   22.0 C' --interval 0.2
WINEDEBUG=+relay host named load 1 "$dll12" texts 1 wait 1 '5.43|22|pH|T(\xb0C)' 10000 sleep 300 free 1
stop_all
expect "tivrel12.dll: titre names COM12, byte for byte" "phm\\xe8tre Handylab2 en Com12:" \
    "$(field "$tmp/named.out" "titre 1")" "$tmp/named.out" "$tmp/named.err"
expect "tivrel12.dll: detail names COM12, byte for byte" \
    "DLL pour phm\\xe8tre Schott Handylab2 en com12:, par Vosquet, le 23 janvier 2003" \
    "$(field "$tmp/named.out" "detail 1")"
expect "tivrel12.dll reads the pH line on COM12" '5.43|22|pH|T(\xb0C)' \
    "$(field "$tmp/named.out" "reached 1")" "$tmp/named.out" "$tmp/own12.sim"
expect "COM12 is set to 4800 baud, 1 stop bit" "4800 baud, 8 data bits, no parity, 1 stop bit" \
    "$(sed -n 's/^port: //p' "$tmp/own12.sim" | tail -n 1)" "$tmp/own12.sim"
check_quiet "nothing is written to COM12" "$tmp/own12.sim"
calls_of 1 named >"$tmp/calls12"
handle=$(sed -n 's/^CreateFileA = //p' "$tmp/calls12" | head -n 1)
own_name_check "tivrel12.dll" 1 named "$tmp/calls12"
got=$(open_calls "$handle" <"$tmp/calls12")
expect "tivrel12.dll opens \\\\.\\COM12 for reading and writing, unshared, and sets it up as COM1" \
    "$(setup_want '\\\\.\\COM12')" "$got" "$tmp/calls12"
expect "tivrel12.dll opens no other port" "1" "$(grep -c '^CreateFileA(' "$tmp/calls12")" "$tmp/calls12"

# ---------------------------------------------------------------------------------------------
# Scenarios sent in full before the library opens the port: its first channel-0 reading
# drains the whole queue (past 255 bytes, more than one read) and shows the last line as the
# decoder reads it.
# queued_pair NAME SIM1-ARGS... -- SIM2-ARGS...: a metersim on each port sends its scenario in
# full, then each library is loaded and read once (output in $tmp/NAME.out).
queued_pair() {
    local name=$1
    shift
    local args1=() p1 p2
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do args1+=("$1"); shift; done
    shift
    sim 1 "${name}1" "${args1[@]}" --interval 0.02 --linger 60
    p1=$sim_pid
    sim 2 "${name}2" "$@" --interval 0.02 --linger 60
    p2=$sim_pid
    wait_for "$tmp/${name}1.sim" '^done: ' 20 && wait_for "$tmp/${name}2.sim" '^done: ' 20
    host "$name" load 1 "$dll1" load 2 "$dll2" read 1 read 2 free 1 free 2
    stop $p1
    stop $p2
}
queued_case() {
    local title=$1 k=$2 name=$3 want=$4
    local sent
    sent=$(sed -n 's/^stop: .*lines, \([0-9]*\) bytes sent.*/\1/p' "$tmp/$name$k.sim")
    expect "$title ($sent bytes queued)" "$want" "$(field "$tmp/$name.out" "read $k")" \
        "$tmp/$name$k.sim" "$tmp/$name.out"
    check_quiet "nothing is written during $title" "$tmp/$name$k.sim"
}

queued_pair steady --scenario steady --seed 11 --noise 0.05 --count 20 \
    -- --scenario garbage --seed 5 --ph 9.18 --temp 21.5 --count 12
queued_case "steady readings with noise" 1 steady "$(last_line_reading "$tmp/steady1.sim")"
queued_case "lines among NUL bytes, random bytes and junk lines" 2 steady "$(last_line_reading "$tmp/steady2.sim")"

queued_pair burst --scenario burst --seed 7 --burst 16 --count 16 \
    -- --scenario overlong --seed 2 --ph 4.01 --count 8
queued_case "a burst of 16 lines" 1 burst "$(last_line_reading "$tmp/burst1.sim")"
queued_case "lines past position 19, some over 255 bytes" 2 burst "$(last_line_reading "$tmp/burst2.sim")"

# A line cut off: it never completes, so the reading stays that of the last whole line, not a
# mix of the cut line's start and the older line's rest. A mode switch: the last lines are mV
# (pH 4.00 is 177 mV).
queued_pair cut --scenario lines --line 'pH  6.99   25.0 C' --line 'pH  7.42   19.0 C' --count 2 --cut 7 \
    -- --scenario modes --switch 3 --ph 4 --noise 0 --count 6
queued_case "a line cut off when the meter stops" 1 cut '6.99|25|pH|T(\xb0C)'
queued_case "pH lines, then mV lines" 2 cut '177|-777|mV|'

# Both framings: a meter that begins each line with its line feed and ends it with CR, then
# sends nothing more (a print on a key press), and one that ends its lines with CR LF. Either
# way the last line sent is the one read, at the first reading after it.
queued_pair framing --scenario lines --framing lf-first --line 'pH  7.01   25.' --line 'pH  6.50   24.' --count 2 \
    -- --scenario lines --framing crlf --line 'pH  7.01   25.0 C' --line ' -123mV' --count 2
queued_case "lines that begin with their line feed: the last one, with nothing after it" 1 framing '6.5|24|pH|T(\xb0C)'
queued_case "lines that end with CR LF" 2 framing '-123|-777|mV|'

# metersim keeps to the line: byte n + 1 leaves no earlier than n / 480 s after the first.
too_fast=$(awk '/^done: / {
        bytes = $6; seconds = $9
        if (seconds < (bytes - 1) / 480) print FILENAME ": " $0
    }' "$tmp"/steady?.sim "$tmp"/burst?.sim "$tmp"/cut?.sim "$tmp"/framing?.sim)
expect "metersim sends no faster than 4800 baud 8N1 (480 bytes a second)" "" "$too_fast"

# ---------------------------------------------------------------------------------------------
# Live: a titration and a meter switching modes, read while they run, at the line's pace.
# Both start once their library has set up the port.
sim 1 live1 --scenario titration --ramp 2.5 --interval 0.1 --noise 0 --temp-noise 0 --wait-setup
sim 2 live2 --scenario modes --switch 4 --interval 0.15 --ph 4 --noise 0 --temp 21 \
    --temp-noise 0 --wait-setup
host live load 1 "$dll1" load 2 "$dll2" wait 1 '11|25|pH|T(\xb0C)' 15000 \
    wait 2 '177|-777|mV|' 15000 wait 2 '4|21|pH|T(\xb0C)' 15000 free 1 free 2
stop_all
expect "a titration ends at pH 11" '11|25|pH|T(\xb0C)' "$(field "$tmp/live.out" "reached 1")" \
    "$tmp/live.out" "$tmp/live1.sim"
rising=$(awk -F'[ |]' '$1 == "seen" && $2 == "1:" && $5 == "pH" && $3 > 3 && $3 < 11 {print $3}' "$tmp/live.out" | sort -u | wc -l)
expect "the titration is seen on its way (5 or more readings between pH 3 and 11)" "yes" \
    "$([ "$rising" -ge 5 ] && echo yes)" "$tmp/live.out"
expect "a meter switching to mV is read as mV" '177|-777|mV|' \
    "$(sed -n 's/^reached 2: //p' "$tmp/live.out" | head -n 1)" "$tmp/live.out" "$tmp/live2.sim"
expect "and switching back to pH is read as pH" '4|21|pH|T(\xb0C)' \
    "$(sed -n 's/^reached 2: //p' "$tmp/live.out" | sed -n 2p)" "$tmp/live.out"
check_pairing "every live reading pairs its labels and values as the decoder does" "$tmp/live.out"
check_quiet "nothing is written during live reading (COM1)" "$tmp/live1.sim"
check_quiet "nothing is written during live reading (COM2)" "$tmp/live2.sim"

# ---------------------------------------------------------------------------------------------
# A missing port, and a library unloaded and loaded again.
sim 1 again1 --scenario lines --line 'pH  7.01   25.0 C' --line 'pH  8.02   26.0 C' --interval 0.1
host again load 2 "$dll2" texts 2 read 2 sleep 300 read 2 free 2 \
    load 1 "$dll1" wait 1 '7.01|25|pH|*' 5000 free 1 \
    load 1 "$dll1" labels 1 wait 1 '8.02|26|pH|*' 5000 wait 1 '7.01|25|pH|*' 5000 free 1
stop_all
expect "with COM2 missing, tivrel2.dll still loads" "phm\\xe8tre Handylab2 en Com2:" \
    "$(field "$tmp/again.out" "titre 2")" "$tmp/again.out" "$tmp/again.err"
expect "and reads no value on both channels, twice" \
    "-777|-777|xxxxxxxx|xxxxxxx -777|-777|xxxxxxxx|xxxxxxx" \
    "$(sed -n 's/^read 2: //p' "$tmp/again.out" | tr '\n' ' ' | sed 's/ $//')"
expect "tivrel1.dll reads, is unloaded" "ok" "$(field "$tmp/again.out" "free 1")"
expect "and loaded again starts afresh" "xxxxxxxx|xxxxxxx" "$(field "$tmp/again.out" "labels 1")"
expect "and reads its port again" "8.02|26|pH|T(\xb0C) 7.01|25|pH|T(\xb0C)" \
    "$(sed -n 's/^reached 1: //p' "$tmp/again.out" | tail -n 2 | tr '\n' ' ' | sed 's/ $//')" "$tmp/again.out"
check_quiet "nothing is written to COM1 across the reload" "$tmp/again1.sim"

# ---------------------------------------------------------------------------------------------
# A meter unplugged and plugged in again. Its metersim stops: the pseudo-terminal hangs up, as
# a USB adapter's device does when it is pulled out, and the link that the port leads to goes.
# A few seconds later a new metersim makes the link anew, to a new pseudo-terminal. hostcheck
# polls all along, traced with times.
# unplug_replug PORT LOG READING GONE NAME LINE: once LOG has a line matching READING, stops the
# running metersim; once it has one matching GONE, lets the absence last 3.5 s, then starts
# metersim NAME on COM<PORT> sending LINE.
unplug_replug() {
    wait_for "$2" "$3" 20 || return 1
    stop "$sim_pid"
    wait_for "$2" "$4" 10 || return 1
    sleep 3.5
    sim "$1" "$5" --scenario lines --line "$6" --interval 0.2
}

# unplug_check PORT DLL OPENED: DLL, whose port is COM<PORT> and is opened by the name OPENED
# (as the trace shows it), across an unplug and a replug of its meter. Logs in $tmp/plug<PORT>*.
unplug_check() {
    local port=$1 dll=$2 opened=$3 run=plug$1 on="COM$1"
    local handle lost opens gaps last_open new_handle got writes
    sim "$port" "${run}a" --scenario lines --line 'pH  7.01   25.0 C' --interval 0.2
    WINEDEBUG=+timestamp,+relay host "$run" load 1 "$dll" wait 1 '7.01|25|pH|*' 10000 \
        wait 1 '-777|-777|xxxxxxxx|xxxxxxx' 10000 wait 1 '8.02|26|pH|*' 20000 free 1 &
    local plug_host=$!
    unplug_replug "$port" "$tmp/$run.out" '^reached 1: 7\.01' '^reached 1: -777' "${run}b" 'pH  8.02   26.0 C'
    wait "$plug_host"
    stop_all
    expect "$on unplugged: the readings go to no value and the start labels" '-777|-777|xxxxxxxx|xxxxxxx' \
        "$(sed -n 's/^reached 1: //p' "$tmp/$run.out" | sed -n 2p)" "$tmp/$run.out"
    expect "$on plugged in again: the new device's lines are read, without reloading" '8.02|26|pH|T(\xb0C)' \
        "$(sed -n 's/^reached 1: //p' "$tmp/$run.out" | sed -n 3p)" "$tmp/$run.out" "$tmp/${run}b.sim"
    check_pairing "$on: every reading across the unplug pairs its labels and values as the decoder does" \
        "$tmp/$run.out"
    expect "$on: the new device is set to 4800 baud, 1 stop bit" \
        "4800 baud, 8 data bits, no parity, 1 stop bit" \
        "$(sed -n 's/^port: //p' "$tmp/${run}b.sim" | tail -n 1)" "$tmp/${run}b.sim"
    check_quiet "$on: nothing is written to the first device" "$tmp/${run}a.sim"
    check_quiet "$on: nothing is written to the device plugged in again" "$tmp/${run}b.sim"

    calls_of 1 "$run" >"$tmp/${run}calls"
    handle=$(sed -n 's/^[0-9]* CreateFileA = //p' "$tmp/${run}calls" | head -n 1)
    lost=$(grep -n '^[0-9]* ClearCommError = 00000000$' "$tmp/${run}calls" | head -n 1 | cut -d: -f1)
    expect "$on: the failed query is followed by CloseHandle on the lost handle" "CloseHandle(HANDLE)" \
        "$([ -n "$lost" ] && sed -n "$((lost + 1)),\$s/^[0-9]* //p" "$tmp/${run}calls" | grep -v ' = ' |
            grep -v '^GetLastError(' | head -n 1 | sed "s/($handle)/(HANDLE)/")" \
        "$tmp/${run}calls"
    # While the port was open, its polls made one ClearCommError each and nothing else but
    # reads, and a clock reading after a query that found nothing.
    expect "$on: nothing but queries, reads and a clock reading a poll while the port is open" "" \
        "$([ -n "$lost" ] && head -n "$lost" "$tmp/${run}calls" | sed -n '/ ClearCommError(/,$p' | grep -v ' = ' |
            grep -Ev '^[0-9]* (ClearCommError|ReadFile|GetTickCount)\(' | head -n 3)" \
        "$tmp/${run}calls"
    expect "$on: at most one clock reading a query while the port is open" "yes" \
        "$([ -n "$lost" ] && head -n "$lost" "$tmp/${run}calls" | sed -n '/ ClearCommError(/,$p' | grep -v ' = ' |
            awk '/ ClearCommError\(/ {q++} / GetTickCount\(/ {c++} END {print c <= q ? "yes" : "no"}')" \
        "$tmp/${run}calls"
    # Wine opens the port even while its link is gone (a device of its own that fails every
    # serial call): each attempt shows as CreateFileA. The last one is the new device's.
    opens=$(sed -n "$((${lost:-1} + 1)),\$p" "$tmp/${run}calls" | sed -n 's/^\([0-9]*\) CreateFileA(.*/\1/p')
    gaps=$(echo "$opens" | awk 'NR > 1 {printf "%s%d", sep, $1 - last; sep = " "} {last = $1}')
    # An attempt that takes over 200 ms (a loaded machine) doubles the wait after it: then two
    # attempts in the 3.5 s are all there may be.
    slow=$(sed -n "$((${lost:-1} + 1)),\$p" "$tmp/${run}calls" |
        awk '/ CreateFileA\(/ {t = $1} / SetCommTimeouts = / && $1 - t > 200 {print "slow"; exit}')
    expect "$on: while the port is gone, open attempts at most once a second (3 or more in 3.5 s)" "yes" \
        "$(echo "$gaps" | awk -v least=$([ -n "$slow" ] && echo 2 || echo 3) '{ok = NF >= least; for (i = 1; i <= NF; i++) if ($i < 1000) ok = 0; print ok ? "yes" : "no"}')" \
        "gaps in ms: $gaps${slow:+ (an attempt took over 200 ms)}"
    last_open=$(grep -n '^[0-9]* CreateFileA(' "$tmp/${run}calls" | tail -n 1 | cut -d: -f1)
    new_handle=$(sed -n "$last_open,\$s/^[0-9]* CreateFileA = //p" "$tmp/${run}calls" | head -n 1)
    got=$(sed -n "$last_open,\$p" "$tmp/${run}calls" | sed 's/^[0-9]* //' | grep -v ' = ' |
        grep -v '^GetTickCount(' | head -n 6 | setup_calls "$new_handle")
    expect "$on: the reopen makes the load's set-up calls, in order" "$(setup_want "$opened")" "$got" \
        "$tmp/${run}calls"
    expect "$on: and each succeeds on the new device" "00000001 00000001 00000001 00000001 00000001" \
        "$(sed -n "$last_open,\$p" "$tmp/${run}calls" |
            sed -n 's/^[0-9]* \(SetupComm\|GetCommState\|BuildCommDCBA\|SetCommState\|SetCommTimeouts\) = //p' |
            head -n 5 | tr '\n' ' ' | sed 's/ $//')" "$tmp/${run}calls"
    writes=$(grep -E '^[0-9]* (WriteFile|WriteFileEx|WriteFileGather|TransmitCommChar|SetCommBreak|EscapeCommFunction|PurgeComm|DeviceIoControl|NtWriteFile|NtDeviceIoControlFile)\(' "$tmp/${run}calls")
    expect "$on: no call that sends or signals to the port, across the unplug" "" "$writes"
}
unplug_check 1 "$dll1" "Com1:"
unplug_check 12 "$dll12" '\\\\.\\COM12'

# tivprobe.exe polling across an unplug: rows of no value in between, in the CSV empty fields,
# and in the chart a gap, not a line drawn across.
sim 1 plugprobe1 --scenario lines --line 'pH  7.01   25.0 C' --interval 0.1
WINEPREFIX=$prefix timeout 60 "$WINE64" "$probe" --interval 250 --count 32 --csv "$tmp/plug.csv" \
    --svg "$tmp/plug.svg" "$dll1" </dev/null >"$tmp/plugprobe.out" 2>"$tmp/plugprobe.err" &
probe_pid=$!
unplug_replug 1 "$tmp/plugprobe.out" '^ +3 .* pH ' '[0-9] s +[^0-9 ]' plugprobe2 'pH  8.02   26.0 C'
wait "$probe_pid"
stop_all
# V for a row with a reading, N for one without; runs squeezed.
rows=$(tr -d '\r' <"$tmp/plugprobe.out" | awk '/^ *[0-9]+ +[0-9]+\.[0-9]+ s / {print (/ pH / ? "V" : "N")}' | uniq | tr -d '\n')
expect "tivprobe.exe across an unplug: readings, rows of no value, readings again" "VNV" \
    "${rows#N}" "$tmp/plugprobe.out" "$tmp/plugprobe.err"
csv_rows=$(tr -d '\r' <"$tmp/plug.csv" 2>/dev/null | awk -F, 'NR > 1 {print ($3 == "" ? "N" : "V")}' | uniq | tr -d '\n')
expect "its CSV: values, empty fields, values again" "VNV" "${csv_rows#N}" "$tmp/plug.csv"
# The curves of the chart (channel 0 and the temperature): a gap makes a second M (move) in each.
moves=$(grep -o '<path class="curve-[^"]*" d="[^"]*"' "$tmp/plug.svg" 2>/dev/null | awk '{print gsub(/M/, "M")}' | tr '\n' ' ')
expect "its chart: both curves broken at the gap" "2 2 " "$moves" "$tmp/plug.svg"

# ---------------------------------------------------------------------------------------------
# tivprobe.exe, the host a user checks a set-up with (its --check, --scan, CSV and SVG:
# tests/wine/probe.sh).
sim 1 probe1 --scenario lines --line 'pH  7.01   25.0 C' --interval 0.1
WINEPREFIX=$prefix timeout 60 "$WINE64" "$probe" --interval 300 --count 2 "$dll1" </dev/null 2>"$tmp/probe1.err" |
    tr -d '\r' >"$tmp/probe1.out"
WINEPREFIX=$prefix timeout 60 "$WINE64" "$probe" --interval 100 --count 1 "$dll2" </dev/null 2>"$tmp/probe2.err" |
    tr -d '\r' >"$tmp/probe2.out"
stop_all
expect "tivprobe.exe shows the title in UTF-8" "$(printf 'titre      phm\xc3\xa8tre Handylab2 en Com1:')" \
    "$(grep '^titre ' "$tmp/probe1.out")" "$tmp/probe1.out" "$tmp/probe1.err"
expect "tivprobe.exe polls both channels: pH with its label, whole degrees" "$(printf '7.01 pH|25 \xc2\xb0C')" \
    "$(awk '$1 == 2 && $3 == "s" {print $4 " " $5 "|" $6 " " $7}' "$tmp/probe1.out")" "$tmp/probe1.out"
expect "tivprobe.exe shows a missing port as no line yet" "no line from the meter yet" \
    "$(awk '$1 == 1 && $3 == "s" {$1 = $2 = $3 = ""; print substr($0, 4)}' "$tmp/probe2.out")" \
    "$tmp/probe2.out" "$tmp/probe2.err"
WINEPREFIX=$prefix timeout 60 "$WINE64" "$probe" "$tmp/no-such.dll" </dev/null >/dev/null 2>"$tmp/probe3.err"
status=$?
expect "tivprobe.exe: a missing library is an error" "2 cannot read" \
    "$status $(grep -o 'cannot read' "$tmp/probe3.err" | head -n 1)" "$tmp/probe3.err"
WINEPREFIX=$prefix timeout 60 "$WINE64" "$probe" 'C:\windows\system32\kernel32.dll' </dev/null >/dev/null 2>"$tmp/probe4.err"
status=$?
expect "tivprobe.exe: a library without the exports is an error" "3 no export named stdtitre" \
    "$status $(grep -o 'no export named stdtitre' "$tmp/probe4.err" | head -n 1)" "$tmp/probe4.err"

# ---------------------------------------------------------------------------------------------
# A port that goes silent. Some USB serial drivers keep an unplugged adapter's handle open,
# answering "nothing queued" for ever: metersim --stale plays it, its old device staying open
# and silent while COM1's link leads to a new pseudo-terminal (at once, or later). The library
# opens the port's name again after 10 s without a byte. Traced with times, and with the debug
# output (+debugstr).

# debug_lines RUN: the lines host run RUN gave OutputDebugStringA, in order.
debug_lines() { sed -n 's/^.*:debugstr:OutputDebugStringA "\(.*\)\\n"$/\1/p' "$tmp/$1.err"; }
# writes_in FILE: the calls of a trace that send or signal to a port.
writes_in() {
    grep -E '^([0-9]* )?(WriteFile|WriteFileEx|WriteFileGather|TransmitCommChar|SetCommBreak|EscapeCommFunction|PurgeComm|DeviceIoControl|NtWriteFile|NtDeviceIoControlFile)\(' "$1"
}
# reopens_check WHAT CALLS OPENED: every open after the first in the calls CALLS (with times)
# comes right after CloseHandle of the handle before it, and is the load's set-up of OPENED.
reopens_check() {
    local calls=$2 lines n bad="" prev line handle got
    lines=$(grep -n '^[0-9]* CreateFileA(' "$calls" | cut -d: -f1)
    prev=$(sed -n 's/^[0-9]* CreateFileA = //p' "$calls" | head -n 1)
    for line in $(echo "$lines" | tail -n +2); do
        got=$(sed -n "1,$((line - 1))p" "$calls" | grep -v ' = ' | grep -v ' GetTickCount(' | tail -n 1 | sed 's/^[0-9]* //')
        [ "$got" = "CloseHandle($prev)" ] || bad="$bad; before line $line: $got"
        handle=$(sed -n "$line,\$s/^[0-9]* CreateFileA = //p" "$calls" | head -n 1)
        got=$(sed -n "$line,\$p" "$calls" | sed 's/^[0-9]* //' | grep -v ' = ' | grep -v '^GetTickCount(' |
            head -n 6 | setup_calls "$handle")
        [ "$got" = "$(setup_want "$3")" ] || bad="$bad; at line $line: $got"
        prev=$handle
    done
    expect "$1" "" "${bad#; }" "$calls"
}

# The stale device, and the new one in its place at once: the new pH within 12 s, the old
# reading kept until then.
sim 1 stale --scenario steady --ph 7.01 --noise 0 --temp-noise 0 --interval 0.2 --wait-setup \
    --drop-after 2 --stale --back-after 0 --back-ph 4
WINEDEBUG=+timestamp,+relay,+debugstr host stale load 1 "$dll1" wait 1 '7.01|25|pH|*' 10000 \
    wait 1 '4|25|pH|*' 20000 free 1
stop_all
expect "a stale device: the new device's line is read" '4|25|pH|T(\xb0C)' \
    "$(sed -n 's/^reached 1: //p' "$tmp/stale.out" | sed -n 2p)" "$tmp/stale.out" "$tmp/stale.sim"
expect "and until then the reading stays that of the old device" "" \
    "$(sed -n '/^reached 1: 7.01/,/^reached 1: 4/p' "$tmp/stale.out" | grep '^seen ' | grep -Ev '^seen 1: (7\.01|4)\|25\|pH\|')" \
    "$tmp/stale.out"
calls_of 1 stale >"$tmp/stalecalls"
# From the last read of the old device (its last line, at the unplug) to the open again.
last_read=$(sed -n '/ CreateFileA(/=' "$tmp/stalecalls" | sed -n 2p)
gap=$(awk -v stop="${last_read:-0}" 'NR < stop && / ReadFile\(/ {t = $1} NR == stop {print $1 - t}' "$tmp/stalecalls")
expect "the port is opened again 10 to 12 s after its last byte" "yes" \
    "$([ -n "$gap" ] && [ "$gap" -ge 10000 ] && [ "$gap" -le 12000 ] && echo yes)" "gap: ${gap:-none} ms"
reopens_check "the stale handle is closed, and the port opened again with the load's set-up" \
    "$tmp/stalecalls" "Com1:"
expect "the debug output says the open and the silence, once each" \
    "tivrel1: COM1 opened (baud=4800 parity=n data=8 stop=1)|tivrel1: COM1 silent for 10 s; opened again" \
    "$(debug_lines stale | tr '\n' '|' | sed 's/|$//')" "$tmp/stale.err"
expect "nothing is written to either device" "" "$(writes_in "$tmp/stalecalls")"
check_quiet "nothing is written to the stale device or the new one" "$tmp/stale.sim"

# The stale device, and nothing in its place for 16 s: no value within 12 s, then readings.
sim 1 gone --scenario steady --ph 7.01 --noise 0 --temp-noise 0 --interval 0.2 --wait-setup \
    --drop-after 1 --stale --back-after 16 --back-ph 4
host gone load 1 "$dll1" wait 1 '7.01|25|pH|*' 10000 wait 1 '-777|-777|xxxxxxxx|xxxxxxx' 13000 \
    wait 1 '4|25|pH|*' 15000 free 1
stop_all
expect "a stale device with none in its place: no value within 12 s, then the device's lines" \
    "7.01|25|pH|T(\xb0C) -777|-777|xxxxxxxx|xxxxxxx 4|25|pH|T(\xb0C)" \
    "$(sed -n 's/^reached 1: //p' "$tmp/gone.out" | tr '\n' ' ' | sed 's/ $//')" "$tmp/gone.out" "$tmp/gone.sim"
check_quiet "nothing is written to the stale device or the one that came back" "$tmp/gone.sim"

# A minute of two meters side by side, each polled by its own host: on COM1 one line and then
# silence (a meter that prints on a key press), on COM2 a line every 5 s. COM1 keeps its
# reading and is opened again every 10 s; COM2 is never opened again. Each says only its open,
# and COM1 its silence once.
sim 1 quiet --scenario lines --line 'pH  7.01   25.0 C' --count 1 --linger 100 --duration 100
sim 2 pace --scenario lines --line '  -42mV' --interval 5 --duration 100
WINEDEBUG=+timestamp,+relay,+debugstr host quiet load 1 "$dll1" wait 1 '7.01|25|pH|*' 10000 \
    wait 1 never 45000 free 1 &
quiet_host=$!
WINEDEBUG=+relay,+debugstr host pace load 2 "$dll2" wait 2 '-42|-777|mV|' 10000 \
    wait 2 never 60000 free 2
wait "$quiet_host"
stop_all
expect "a silent port keeps its reading through 45 s of polls" "7.01|25|pH|T(\xb0C)" \
    "$(sed -n '/^reached 1:/,$p' "$tmp/quiet.out" | sed -n 's/^\(seen\|timeout\|reached\) 1: //p' | sort -u | tr '\n' ' ' | sed 's/ $//')" \
    "$tmp/quiet.out"
calls_of 1 quiet >"$tmp/quietcalls"
opens=$(grep -c '^[0-9]* CreateFileA(' "$tmp/quietcalls")
expect "and is opened again every 10 s (4 or 5 opens after the load's)" "yes" \
    "$([ "$opens" -ge 5 ] && [ "$opens" -le 6 ] && echo yes)" "opens: $opens"
gaps=$(sed -n 's/^\([0-9]*\) CreateFileA(.*/\1/p' "$tmp/quietcalls" |
    awk 'NR > 2 && $1 - last < 10000 {print $1 - last} {last = $1}')
expect "never sooner than 10 s after the open before" "" "$gaps" "$tmp/quietcalls"
reopens_check "each time the handle is closed and the port set up as at the load" \
    "$tmp/quietcalls" "Com1:"
expect "nothing is written to the silent port" "" "$(writes_in "$tmp/quietcalls")"
check_quiet "nothing is written to the silent port (its device)" "$tmp/quiet.sim"
expect "the silent port's debug output: its open, then its silence once" \
    "tivrel1: COM1 opened (baud=4800 parity=n data=8 stop=1)|tivrel1: COM1 silent for 10 s; opened again" \
    "$(debug_lines quiet | tr '\n' '|' | sed 's/|$//')" "$tmp/quiet.err"
calls_of 2 pace >"$tmp/pacecalls"
expect "a meter sending every 5 s: its port is opened once in a minute" "1" \
    "$(grep -c '^CreateFileA(' "$tmp/pacecalls")" "$tmp/pacecalls"
expect "and its debug output is its open alone" \
    "tivrel2: COM2 opened (baud=4800 parity=n data=8 stop=1)" "$(debug_lines pace)" "$tmp/pace.err"
check_quiet "nothing is written to the port of the meter sending every 5 s" "$tmp/pace.sim"

# The debug output of a port that cannot be opened: said once, however many attempts fail,
# and its open once it can be. COM3 leads to a folder, which Windows refuses to open as a port,
# until metersim's link takes its place.
cp "$dll1" "$tmp/named/tivrel3.dll" && mkdir "$tmp/com3" || die "cannot set up COM3 as a folder"
WINEDEBUG=+debugstr host refused load 1 "$tmp/named/tivrel3.dll" wait 1 '6.5|20|pH|*' 10000 free 1 &
refused_host=$!
# Once the library is loaded (Wine may take seconds to start), two more attempts fail.
wait_for "$tmp/refused.out" '^load 1:' 60
sleep 2.5
rmdir "$tmp/com3"
sim 3 refused3 --scenario lines --line 'pH  6.50   20.0 C' --interval 0.2
wait "$refused_host"
stop_all
expect "a port that cannot be opened, then can: each said once" \
    "tivrel3: COM3 cannot be opened: error 5 (access denied: another program uses it)|tivrel3: COM3 opened (baud=4800 parity=n data=8 stop=1)" \
    "$(debug_lines refused | tr '\n' '|' | sed 's/|$//')" "$tmp/refused.err"
expect "and then its meter is read" '6.5|20|pH|T(\xb0C)' "$(field "$tmp/refused.out" "reached 1")" \
    "$tmp/refused.out"

# The library's whole name. tivrel1.dll copied as tivrel12.dll into a folder whose path is
# longer than the 259 characters of a short path (the host loads it with LoadLibraryW), and as
# tivrel123.dll loaded by its 8.3 short name (TIVR~RXW.DLL, from `dir /x`): each opens the port
# of its name. Copied as meter.dll, a name that gives no port: the build's COM1, said so.
long=$tmp/$(printf 'f%.0s' $(seq 1 120))/$(printf 'g%.0s' $(seq 1 120))
mkdir -p "$long" && cp "$dll1" "$long/tivrel12.dll" && cp "$dll1" "$tmp/named/tivrel123.dll" &&
    cp "$dll1" "$tmp/named/meter.dll" || die "cannot copy $dll1 under other names"
long_windows="Z:$(echo "$long/tivrel12.dll" | tr / '\\')"
named_windows="Z:$(echo "$tmp/named" | tr / '\\')"
short=$(WINEPREFIX=$prefix "$WINE64" cmd /c "dir /x $named_windows" 2>/dev/null </dev/null | tr -d '\r' |
    awk '$NF == "tivrel123.dll" && NF == 6 {print $5}')
sim 12 whole --scenario lines --line 'pH  5.43   22.0 C' --interval 0.2
sim 123 short --scenario lines --line 'pH  5.43   22.0 C' --interval 0.2
sim 1 build --scenario lines --line 'pH  6.80   21.0 C' --interval 0.2
WINEDEBUG=+relay,+debugstr host longpath loadlong 1 "$long_windows" wait 1 '5.43|22|pH|*' 10000 free 1
WINEDEBUG=+relay,+debugstr host shortname load 1 "$named_windows\\$short" wait 1 '5.43|22|pH|*' 10000 free 1
WINEDEBUG=+debugstr host noport load 1 "$tmp/named/meter.dll" wait 1 '6.8|21|pH|*' 10000 free 1
stop_all
expect "the path of the library is longer than 259 characters" "yes" \
    "$([ "${#long_windows}" -gt 259 ] && echo yes)" "path: $long_windows"
expect "tivrel123.dll has an 8.3 short name" "yes" "$(echo "$short" | grep -Eq '^TIVR~[A-Z0-9]+\.DLL$' && echo yes)" \
    "short name: $short"
# open_of RUN: the set-up calls of host run RUN's library.
open_of() {
    calls_of 1 "$1" >"$tmp/$1calls"
    open_calls "$(sed -n 's/^CreateFileA = //p' "$tmp/$1calls" | head -n 1)" <"$tmp/$1calls"
}
expect "tivrel12.dll in a folder of a long path opens COM12" "$(setup_want '\\\\.\\COM12')" \
    "$(open_of longpath)" "$tmp/longpathcalls" "$tmp/longpath.out"
expect "tivrel123.dll loaded by its short name opens COM123" "$(setup_want '\\\\.\\COM123')" \
    "$(open_of shortname)" "$tmp/shortnamecalls" "$tmp/shortname.out"
expect "and the short name is read at its full length" "yes" \
    "$(grep -q '^GetLongPathNameW(.*~' "$tmp/shortnamecalls" && echo yes)" "$tmp/shortnamecalls"
for run in longpath shortname; do
    expect "each reads the meter on its port ($run)" '5.43|22|pH|T(\xb0C)' \
        "$(field "$tmp/$run.out" "reached 1")" "$tmp/$run.out" "$tmp/$run.err"
done
expect "meter.dll, a name that gives no port, reads COM1, the build's port" '6.8|21|pH|T(\xb0C)' \
    "$(field "$tmp/noport.out" "reached 1")" "$tmp/noport.out" "$tmp/noport.err"
expect "and says so in the debug output" \
    "tivrel: no port in the file's name; opening COM1, the port of this build" \
    "$(debug_lines noport | head -n 1)" "$tmp/noport.err"

checks_done "Wine tests"
