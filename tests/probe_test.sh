#!/bin/bash
# tivprobe and metersim end to end on Linux: each verdict of --check with its exit status,
# --scan, the screen output, CSV and SVG, a bare library name, and metersim's refusals.
#
#   tests/probe_test.sh TIVPROBE METERSIM LIBRARY
#
# Devices are metersim pseudo-terminals, a regular file, /dev/null and a missing path; no
# serial device of the machine is named, so none is opened. Polling with --device needs root
# or user namespaces (as library_test). Prints "ok"/"FAIL" per check; exits non-zero on any
# failure. Every wait is bounded; everything started is stopped on exit.
set -u
probe=$(realpath "$1")
metersim=$(realpath "$2")
library=$(realpath "$3")

. "$(dirname "$0")/checks.sh" "probe tests"
checks_tmp probe
chmod 755 "$tmp"

# sim NAME ARGS...: a metersim whose device is linked at $tmp/NAME; waits for the link.
sim() { start_sim "$tmp/$1" "$tmp/$1.sim" --duration 120 --watch "${@:2}"; }

# probe_run NAME ARGS...: runs tivprobe, output in $tmp/NAME.out; sets status.
probe_run() {
    local name=$1
    shift
    timeout 120 "$probe" "$@" >"$tmp/$name.out" 2>&1
    status=$?
}

echo "== tivprobe and metersim on Linux ($tmp)"
echo hello >"$tmp/file"
sim good --interval 0.2
sim good-settings --interval 0.2 --baud 4800 --data 8 --parity n
sim silent --scenario silent
sim wrong --interval 0.2 --baud 9600 --data 7 --parity e
sim layout --scenario other-layout --interval 0.2
sim held --interval 0.2
sim unreadable --scenario lines --line 'pH 7.01    25.' --interval 0.2
sim exponents --scenario lines --line 'pH -1e-2   25.' --line ' 12e1mV' --interval 0.2
# Once a second, as the meter prints by default: a check of 1 s hears whole lines only by
# listening on for them.
sim slow
sim slow-layout --scenario other-layout
# 3 bytes a second: never a whole line in the few seconds of a check.
sim crawl --baud 30 --interval 0

# A port held by another program: flock(1) takes the same lock as the driver; and the
# driver itself, through a polling tivprobe.
flock --no-fork "$tmp/held" sleep 120 &
started="$started $!"
sim held-by-driver --interval 0.2
"$probe" --device "$tmp/held-by-driver" --count 0 "$library" >"$tmp/holder.out" 2>&1 &
started="$started $!"
for ((i = 0; i < 100; i++)); do
    grep -q 'pH' "$tmp/holder.out" && break
    sleep 0.05
done

# ---- --check: one row per verdict: NAME | DEVICE | STATUS | PATTERNS (separated by ';;')
while IFS='|' read -r name device want patterns; do
    [ -z "$name" ] && continue
    probe_run check --check --seconds 1 --device "$device" "$library"
    IFS=';' read -r -a pats <<<"${patterns//;;/;}"
    check "--check: $name" "$want" "$status" "$tmp/check.out" "${pats[@]}"
done <<EOF
the meter's lines|$tmp/good|0|The meter's lines arrive: [0-9]+ lines?, the last one reads pH [67]\.[0-9]{2} at 2[45] °C;;Result: the meter is on
a meter with its settings given as the driver's|$tmp/good-settings|0|The meter's lines arrive
the driver's reading of exponents|$tmp/exponents|0|The meter's lines arrive: 2 lines, the last one reads (pH -0\.01 at 25 °C|120 mV)\.
a meter once a second|$tmp/slow|0|The meter's lines arrive: [0-9]+ lines?, the last one reads pH
a value the driver cannot read: the line shown, escaped|$tmp/unreadable|10|^   Lines in the meter's layout arrive, but the driver cannot read their value: "pH 7\.01    25\."\$;;Result: the meter's lines arrive, but the driver cannot read their value
only part of a line|$tmp/crawl|7|Only part of a line arrived \([0-9]+ bytes\): too little to judge;;listen longer
a silent meter|$tmp/silent|7|Nothing arrived in 1 s;;the meter is on and set to print
a meter at 9600 baud 7E1: its settings are found|$tmp/wrong|8|not the meter's text;;At 9600 baud, 7E1 the meter's lines arrive: pH;;the meter sends at 9600 baud, 7E1: set it to 4800 baud, 8N1
another layout: two lines shown, escaped|$tmp/layout|9|not in the layout;;^     "  [67]\.[0-9]{2} pH   2[45]\.[0-9] C  #[0-9]+"\$
another layout once a second|$tmp/slow-layout|9|not in the layout
a regular file|$tmp/file|5|is not a serial device: it is a regular file
/dev/null|/dev/null|5|/dev/null is not a serial device
a missing path|$tmp/missing|5|does not exist;;Serial ports on this computer:
a port another program locked|$tmp/held|6|in use by another program;;close the acquisition program
a port the driver holds in a running host|$tmp/held-by-driver|6|in use by another program
EOF

# A pty the user may not open: as nobody, with copies that nobody can reach.
cp "$probe" "$library" "$tmp/"
timeout 60 setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$tmp/$(basename "$probe")" --check --seconds 1 --device "$(readlink "$tmp/good")" \
    "$tmp/$(basename "$library")" >"$tmp/nobody.out" 2>&1
check "--check: a pty the user may not open" 6 $? "$tmp/nobody.out" \
    "You may not open .*Permission denied" "'dialout' group"

# The metersim logs show the garbling followed the port's settings: garbled at 4800 8N1,
# clean at the settings found.
check "metersim garbles lines while the port is at 4800 baud 8N1" 0 0 "$tmp/wrong.sim" \
    "garbled: the port is set to 4800 baud, 8N1, the meter sends at 9600 baud, 7E1" \
    "^port: 9600 baud, 7 data bits, even parity, 1 stop bit"

# ---- --scan: the devices named, and only those.
probe_run scan --scan --seconds 1 "$tmp/silent" "$tmp/good" "$tmp/file"
check "--scan names the device with the meter" 0 "$status" "$tmp/scan.out" \
    "^meter found on $tmp/good → use --device $tmp/good\$" \
    "^  $tmp/silent +nothing received" "^  $tmp/file +not a serial port"
probe_run scan-none --scan --seconds 1 "$tmp/silent" "$tmp/missing"
check "--scan without the meter: the most telling verdict" 7 "$status" "$tmp/scan-none.out" \
    "No port gave the meter's lines"
probe_run scan-unreadable --scan --seconds 1 "$tmp/layout" "$tmp/unreadable"
check "--scan: lines whose value the driver cannot read rank first" 10 "$status" \
    "$tmp/scan-unreadable.out" "^  $tmp/unreadable +the meter, but the driver cannot read its value" \
    "^meter found on $tmp/unreadable, but the driver cannot read its value"
probe_run scan-bare --scan
check "--scan opens nothing by itself on Linux" 1 "$status" "$tmp/scan-bare.out" "none is opened by itself"

# ---- polling: screen, CSV, SVG; a library named bare in the current folder.
sim lines --scenario lines --line 'pH  7.01   25.0 C' --line ' -123mV' --interval 0.15 --wait-setup
(cd "$(dirname "$library")" && timeout 60 "$probe" --device "$tmp/lines" --interval 400 --count 4 \
    --csv "$tmp/run.csv" --svg "$tmp/run.svg" "$(basename "$library")") >"$tmp/poll.out" 2>&1
check "a bare library name in the current folder loads; readings in fixed decimals" 0 $? \
    "$tmp/poll.out" "^labels     no line from the meter yet" \
    "^ +[0-9]+ +[0-9.]+ s   7\.01 pH +25\.0 T\(°C\)\$" "^ +[0-9]+ +[0-9.]+ s   -123 mV +-\$"
check "CSV: header, then one row per poll: date and time, seconds, values in fixed decimals" 0 0 \
    "$tmp/run.csv" "^time,seconds,channel 0,label 0,channel 1,label 1"$'\r'"\$" \
    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]+\.[0-9]{3},(7\.01,pH,25\.0,T\(°C\)|-123,mV,,),?"$'\r'"\$"
rows=$(grep -c . "$tmp/run.csv")
check "CSV: 4 polls, 4 rows" 5 "$rows" "$tmp/run.csv"
if python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); sys.exit(0 if r.tag.endswith("svg") and r.find("{http://www.w3.org/2000/svg}path") is not None else 1)' "$tmp/run.svg" 2>"$tmp/svg.err"; then
    check "SVG: well-formed, with the library's title, axes and no reload script at the end" 0 0 \
        "$tmp/run.svg" "phmètre Handylab2 en Com1:" "time since the load \(s\)" "temperature" "4 polls; [0-9] in mV not drawn<"
    if grep -q '<script' "$tmp/run.svg"; then fail "SVG: the finished chart does not reload itself" -- "$tmp/run.svg"; fi
else
    fail "SVG: well-formed" -- "$tmp/svg.err" "$tmp/run.svg"
fi

probe_run silent-poll --device "$tmp/silent" --interval 100 --count 6 --csv - --fr "$library"
check "no reading: no placeholder labels, and a hint to run --check after 5 polls" 0 "$status" \
    "$tmp/silent-poll.out" "^ +1 +[0-9.]+ s   no line from the meter yet\$" \
    "no reading after 5 polls: run  tivprobe --check --device $tmp/silent "
if grep -q 'xxxxxxx' "$tmp/silent-poll.out"; then fail "no placeholder labels on screen" -- "$tmp/silent-poll.out"; fi
check "French CSV: semicolons, decimal comma, empty fields for no value" 0 0 "$tmp/silent-poll.out" \
    "^time;seconds;channel 0;label 0;channel 1;label 1" "^[0-9-]{10} [0-9:]{8};0,[0-9]{3};;;;"$'\r'"\$"

sim fr --scenario lines --line 'pH  4.50   21.0 C' --interval 0.1
probe_run fr --device "$tmp/fr" --interval 300 --count 2 --csv "$tmp/fr.csv" --fr "$library"
check "French CSV file: a byte order mark, pH and temperature with a decimal comma" 0 "$status" \
    "$tmp/fr.csv" "^"$'\xef\xbb\xbf'"time;" ";4,50;pH;21,0;T\(°C\)"$'\r'"\$"

# ---- metersim refuses plain mistakes, each with a clear message.
while IFS='|' read -r name args pattern; do
    [ -z "$name" ] && continue
    read -r -a argv <<<"$args"
    timeout 10 "$metersim" "${argv[@]}" >"$tmp/refuse.out" 2>&1
    check "metersim refuses $name" 2 $? "$tmp/refuse.out" "$pattern"
done <<EOF
a pH the meter cannot show|--ph 20|--ph 20 is outside what the meter shows: -2 to 16
a temperature the meter cannot show|--temp -40|--temp -40 is outside what the meter shows
a negative duration|--duration -3|--duration must not be negative
an unknown scenario, listing the valid names|--scenario titrate|unknown scenario: titrate; the scenarios are steady, titration, modes, burst, overlong, garbage, lines, silent, other-layout
data bits other than 7 or 8|--baud 9600 --data 9|--data is 7 or 8
a parity it does not know|--baud 9600 --parity x|--parity is n \(none\), e \(even\) or o \(odd\)
a format without a speed|--baud 0 --data 7|need the meter's speed
a link another running metersim holds|--link $tmp/good|$tmp/good is in use: another metersim \(process [0-9]+\) is still running on it.*kill [0-9]+
EOF
[ "$(readlink "$tmp/good")" != "" ] && pass "the running metersim keeps its link" ||
    fail "the running metersim keeps its link"

checks_done
