#!/bin/bash
# tivprobe and metersim end to end on Linux: each verdict of --check with its exit status,
# --scan, the screen output, CSV and SVG, a bare library name, the user's language, the
# output files (never overwritten, appended to, finished by Ctrl-C, a full file system), the
# driver made for COM12 by --make-driver (never over a file, a folder it cannot write), the
# use errors, and metersim's refusals.
#
#   tests/probe_test.sh TIVPROBE METERSIM LIBRARY LIBRARY5
#
# LIBRARY is tivrel1.so (COM1), LIBRARY5 tivrel5.so (COM5). Runs in English (LANG=C) but
# where a check says otherwise.
# Devices are metersim pseudo-terminals, a regular file, /dev/null and a missing path; no
# serial device of the machine is named, so none is opened. Polling with --device needs root
# or user namespaces (as library_test). Prints "ok"/"FAIL" per check; exits non-zero on any
# failure. Every wait is bounded; everything started is stopped on exit.
set -u
probe=$(realpath "$1")
metersim=$(realpath "$2")
library=$(realpath "$3")
library5=$(realpath "$4")
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=C

. "$(dirname "$0")/checks.sh" "probe tests"
checks_tmp probe
chmod 755 "$tmp"

# sim NAME ARGS...: a metersim whose device is linked at $tmp/NAME; waits for the link.
# Each lasts longer than the whole script may take on a busy machine; all are stopped at its end.
sim() { start_sim "$tmp/$1" "$tmp/$1.sim" --duration 900 --watch "${@:2}"; }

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
sim minus777 --scenario lines --line ' -777mV' --interval 0.2
# Once a second, as the meter prints by default: a check of 1 s hears whole lines only by
# listening on for them.
sim slow
sim slow-layout --scenario other-layout
# 3 bytes a second: never a whole line in the few seconds of a check.
sim crawl --baud 30 --interval 0
# Another layout whose first line, sent right after the probe set the port up, is cut where
# its start reads as a pH line ("pH   25.0 C  #1" reads pH 25.00): only whole lines are judged.
cut_layout='pH   25.0 C  #1\r\n  7.00 pH   25.0 C  #2\r\n  7.00 pH   25.0 C  #3\r\n  7.00 pH   25.0 C  #4'
sim cut-layout --scenario lines --line "$cut_layout" --wait-setup --count 1 --linger 100
sim cut-layout-scan --scenario lines --line "$cut_layout" --wait-setup --count 1 --linger 100
# A meter unplugged while the probe listens: it hangs up after one whole line has come (the
# line sent first, right after the port was set up, is not one: nothing came before it).
sim unplugged --interval 0.3 --wait-setup --drop-after 0.45
# Text with no line feed at all: longer than any line of the meter's.
sim no-line-feed --scenario lines --line "$(printf 'A%.0s' {1..3000})" --baud 0 --count 1 --cut 2000 \
    --wait-setup --linger 100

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

# ---- --check: one row per verdict: NAME | DEVICE | STATUS | SECONDS | PATTERNS (separated by ';;').
# A check ends as soon as it has heard enough: rows that wait for lines listen up to 5 s, so
# that a busy machine's late meter is still heard; 1 s where the verdict is about that time.
while IFS='|' read -r name device want seconds patterns; do
    [ -z "$name" ] && continue
    probe_run check --check --seconds "$seconds" --device "$device" "$library"
    IFS=';' read -r -a pats <<<"${patterns//;;/;}"
    check "--check: $name" "$want" "$status" "$tmp/check.out" "${pats[@]}"
done <<EOF
the meter's lines|$tmp/good|0|5|The meter's lines arrive: [0-9]+ lines?, the last one reads pH [67]\.[0-9]{2} at 2[45] °C\.\$;;Result: the meter is on
a meter with its settings given as the driver's|$tmp/good-settings|0|5|The meter's lines arrive
the driver's reading of exponents|$tmp/exponents|0|5|The meter's lines arrive: 2 lines, the last one reads (pH -0\.01 at 25 °C|120 mV)\.
a meter once a second|$tmp/slow|0|1|The meter's lines arrive: [0-9]+ lines?, (the last one|which) reads pH
a line reading -777: a reading, which the host shows as no value|$tmp/minus777|0|5|The meter's lines arrive: [0-9]+ lines?, .* -777 mV\.\$;;^   A line reads -777: the acquisition program shows that as "no value"\$
a value the driver cannot read: the line shown, escaped|$tmp/unreadable|10|5|^   Lines in the meter's layout arrive, but the driver cannot read their\$;;^     "pH 7\.01    25\."\$;;Result: the meter's lines arrive, but the driver cannot read their value
only part of a line|$tmp/crawl|7|1|Only part of a line arrived \([0-9]+ bytes\): too little to judge;;listen longer
a silent meter|$tmp/silent|7|1|Nothing arrived in 1 s;;the meter is on and set to print
a meter at 9600 baud 7E1: its settings are found|$tmp/wrong|8|5|not the meter's text;;At 9600 baud, 7E1 the meter's lines arrive: pH;;the meter sends at 9600 baud, 7E1: set it to 4800 baud, 8N1
another layout: two lines shown, escaped|$tmp/layout|9|5|not in the layout;;^     "  [67]\.[0-9]{2} pH   2[45]\.[0-9] C  #[0-9]+"\$
another layout once a second|$tmp/slow-layout|9|1|not in the layout
a regular file|$tmp/file|5|5|is not a serial device:\$;;^   it is a regular file\.
/dev/null|/dev/null|5|5|/dev/null is not a serial device
a missing path|$tmp/missing|5|5|does not exist;;Serial ports on this computer:
a port another program locked|$tmp/held|6|5|in use by another program;;close the acquisition program
a port the driver holds in a running host|$tmp/held-by-driver|6|5|in use by another program
another layout whose cut first line reads: whole lines only|$tmp/cut-layout|9|5|not in the layout;;^     "  7\.00 pH   25\.0 C  #2"\$;;^   reads as pH 25\.00: the driver may show that one value, but no whole\$
a port unplugged while listening: its own verdict, nothing before it blessed|$tmp/unplugged|5|5|^   $tmp/unplugged disappeared while listening \(unplugged\?\)\.\$;;^Result: the port disappeared while listening \(unplugged\?\)
text with no line feed, longer than any line of the meter's|$tmp/no-line-feed|9|5|not in the layout;;"AAAA
EOF

# A pty the user may not open: as nobody, with copies that nobody can reach.
cp "$probe" "$library" "$tmp/"
timeout 60 setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$tmp/$(basename "$probe")" --check --seconds 1 --device "$(readlink "$tmp/good")" \
    "$tmp/$(basename "$library")" >"$tmp/nobody.out" 2>&1
check "--check: a pty the user may not open" 6 $? "$tmp/nobody.out" \
    "You may not open " "^   \(Permission denied\)\.\$" "'dialout' group"

# The metersim logs show the garbling followed the port's settings: garbled at 4800 8N1,
# clean at the settings found.
check "metersim garbles lines while the port is at 4800 baud 8N1" 0 0 "$tmp/wrong.sim" \
    "garbled: the port is set to 4800 baud, 8N1, the meter sends at 9600 baud, 7E1" \
    "^port: 9600 baud, 7 data bits, even parity, 1 stop bit"

# ---- --scan: the devices named, and only those.
probe_run scan --scan --seconds 5 "$tmp/silent" "$tmp/good" "$tmp/file"
check "--scan names the device with the meter" 0 "$status" "$tmp/scan.out" \
    "^meter found on $tmp/good: use --device $tmp/good\$" \
    "^  $tmp/silent +nothing received\$" "^  $tmp/file +absent, or not a serial port\$"
probe_run scan-none --scan --seconds 1 "$tmp/silent" "$tmp/missing"
check "--scan without the meter: the most telling verdict" 7 "$status" "$tmp/scan-none.out" \
    "^  $tmp/missing +absent, or not a serial port\$" "No port gave the meter's lines"
probe_run scan-settings --scan --seconds 5 "$tmp/silent" "$tmp/wrong"
check "--scan with the meter at other settings: named with them, and no word of no port" 8 \
    "$status" "$tmp/scan-settings.out" "^  $tmp/wrong\$" \
    "^               bytes that are not the meter's text\$" \
    "^               \(the meter sends at 9600 baud, 7E1\)\$" \
    "^the meter is on $tmp/wrong, but sends at 9600 baud, 7E1:\$" \
    "^set it to 4800 baud, 8N1, then use --device $tmp/wrong\$"
if grep -q "No port gave\|^meter found" "$tmp/scan-settings.out"; then
    fail "--scan with the meter at other settings says nothing against it" -- "$tmp/scan-settings.out"
fi
probe_run scan-unreadable --scan --seconds 5 "$tmp/cut-layout-scan" "$tmp/unreadable"
check "--scan: lines whose value the driver cannot read rank first" 10 "$status" \
    "$tmp/scan-unreadable.out" "^  $tmp/unreadable\$" \
    "^               the meter, but the driver cannot read its value" \
    "^  $tmp/cut-layout-scan +text in another layout\$" \
    "^meter found on $tmp/unreadable, but the driver cannot read its value"
for out in scan scan-none scan-settings scan-unreadable; do
    widest=$(sed -n '/^Summary:$/,$p' "$tmp/$out.out" | grep '^  ' | LC_ALL=C.UTF-8 wc -L)
    [ "$widest" -le 79 ] && pass "--scan ($out): each port's line of the summary within 79 columns" ||
        fail "--scan ($out): each port's line of the summary within 79 columns (widest: $widest)" -- "$tmp/$out.out"
done
probe_run scan-bare --scan
check "--scan opens nothing by itself on Linux" 1 "$status" "$tmp/scan-bare.out" "none is opened by itself"

# ---- polling: screen, CSV, SVG; a library named bare in the current folder.
sim lines --scenario lines --line 'pH  7.01   25.0 C' --line ' -123mV' --interval 0.15 --wait-setup
(cd "$(dirname "$library")" && timeout 60 "$probe" --device "$tmp/lines" --interval 400 --count 4 \
    --csv "$tmp/run.csv" --svg "$tmp/run.svg" "$(basename "$library")") >"$tmp/poll.out" 2>&1
check "a bare library name in the current folder loads; readings in fixed decimals, whole degrees" 0 $? \
    "$tmp/poll.out" "^labels     no line from the meter yet" \
    "^ +[0-9]+ +[0-9.]+ s   7\.01 pH +25 °C\$" "^ +[0-9]+ +[0-9.]+ s   -123 mV +-\$"
check "CSV: header, then one row per poll: date and time, seconds, values in fixed decimals" 0 0 \
    "$tmp/run.csv" "^time,seconds,channel 0,label 0,channel 1,label 1"$'\r'"\$" \
    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]+\.[0-9]{3},7\.01,pH,25,T\(°C\)"$'\r'"\$" \
    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]+\.[0-9]{3},-123,mV,,"$'\r'"\$"
rows=$(grep -c . "$tmp/run.csv")
check "CSV: 4 polls, 4 rows" 5 "$rows" "$tmp/run.csv"
last=$(tail -n 1 "$tmp/run.csv" | cut -d, -f2)
if tests_dir=$(dirname "$0") && "$tests_dir/probe_svg.py" "$tmp/run.svg" "$last" pH mV temperature \
    >"$tmp/svg.err" 2>&1; then
    check "SVG: pH and mV each drawn on an axis of its own, the legend outside, the time axis to the run's end" \
        0 0 "$tmp/run.svg" "phmètre Handylab2 en Com1:" "time since the load \(s\)" \
        "pH \(channel 0\)" "mV \(channel 0\)" "temperature" "polls: 4<"
else
    fail "SVG: a finished chart of every reading" -- "$tmp/svg.err" "$tmp/run.svg"
fi

probe_run silent-poll --device "$tmp/silent" --interval 100 --count 6 --csv - --fr "$library"
check "no reading: no placeholder labels, and a hint to run --check after 5 polls" 0 "$status" \
    "$tmp/silent-poll.out" "^ +1 +[0-9.]+ s   no line from the meter yet\$" \
    "no reading after 5 polls: to find out why, run\$" \
    "^      tivprobe --check --device $tmp/silent $library\$"
if grep -q 'xxxxxxx' "$tmp/silent-poll.out"; then fail "no placeholder labels on screen" -- "$tmp/silent-poll.out"; fi
check "French CSV: semicolons, decimal comma, empty fields for no value" 0 0 "$tmp/silent-poll.out" \
    "^time;seconds;channel 0;label 0;channel 1;label 1" "^[0-9-]{10} [0-9:]{8};0,[0-9]{3};;;;"$'\r'"\$"

# ---- polling across an unplug: metersim hangs up as an unplugged adapter does, and comes back
# on a new pseudo-terminal at the same link. The rows say that the port is gone, the CSV keeps
# empty fields, the chart leaves a gap; then the readings come back by themselves.
sim unplug --interval 0.2 --drop-after 2 --back-after 1.5
probe_run unplug --device "$tmp/unplug" --interval 250 --count 24 --csv "$tmp/unplug.csv" \
    --svg "$tmp/unplug.svg" "$library"
order=$(sed -nE -e 's/^ +[0-9]+ +[0-9.]+ s   [67]\.[0-9]{2} pH .*/R/p' \
    -e 's/^ +[0-9]+ +[0-9.]+ s   no value: the port is gone \(unplugged\?\)$/L/p' "$tmp/unplug.out" |
    uniq | tr -d '\n')
check "an unplug: readings, then rows that say the port is gone, then readings again" 0 "$status" \
    "$tmp/unplug.out" "no value: the port is gone"
expect "an unplug: the rows go readings (R), port gone (L), readings again" RLR "$order" \
    "$tmp/unplug.out" "$tmp/unplug.sim"
check "an unplug in the CSV: empty fields while the port is gone" 0 0 "$tmp/unplug.csv" \
    "^[0-9-]{10} [0-9:]{8},[0-9]+\.[0-9]{3},,,,"$'\r'"\$"
pieces=$(grep -o 'class="curve-pH" d="[^"]*"' "$tmp/unplug.svg" | grep -o 'M' | wc -l)
expect "an unplug in the chart: a gap (two pieces of curve), not a line drawn across it" 2 \
    "$pieces" "$tmp/unplug.svg"

sim fr --scenario lines --line 'pH  4.50   21.0 C' --interval 0.1
probe_run fr --device "$tmp/fr" --interval 300 --count 2 --csv "$tmp/fr.csv" --fr "$library"
check "French CSV file: a byte order mark, pH and temperature with a decimal comma" 0 "$status" \
    "$tmp/fr.csv" "^"$'\xef\xbb\xbf'"time;" ";4,50;pH;21;T\(°C\)"$'\r'"\$"

# ---- the user's language: LC_ALL, LC_MESSAGES, then LANG; --lang over them. The French
# speaks with decimal commas; the CSV keeps its format unless --fr is given.
while IFS='|' read -r name vars args language; do
    [ -z "$name" ] && continue
    read -r -a env_vars <<<"$vars"
    read -r -a argv <<<"$args"
    env -u LC_ALL -u LC_MESSAGES -u LANG "${env_vars[@]}" timeout 60 "$probe" "${argv[@]}" \
        --check --seconds 5 --device "$tmp/good" "$library" >"$tmp/lang.out" 2>&1
    status=$?
    if [ "$language" = fr ]; then
        check "French: $name" 0 "$status" "$tmp/lang.out" \
            "^Vérification de $tmp/good, à la place de COM1,\$" "^1\. Ouverture de $tmp/good comme le pilote \(4800 bauds, 8N1\)\.\.\.\$" \
            "^   Les lignes du phmètre arrivent : [0-9]+ lignes?, (la dernière|qui) indique\$" \
            "^   pH [67],[0-9]{2} à 2[45] °C\.\$" "^Résultat : le phmètre est sur $tmp/good et ses lignes se lisent bien :\$" \
            "^tivrel1\.so le lit avec --device $tmp/good\.\$"
    else
        check "English: $name" 0 "$status" "$tmp/lang.out" "^Checking $tmp/good, in place of COM1,\$" \
            "The meter's lines arrive: .*pH [67]\.[0-9]{2} at 2[45] °C\.\$" "^Result: the meter is on"
    fi
done <<EOT
LANG=fr_FR.UTF-8|LANG=fr_FR.UTF-8||fr
LANG=C|LANG=C||en
no locale variable at all|||en
LC_ALL=C over LANG=fr_FR.UTF-8|LC_ALL=C LANG=fr_FR.UTF-8||en
LC_MESSAGES=fr_BE.UTF-8 over LANG=C|LC_MESSAGES=fr_BE.UTF-8 LANG=C||fr
--lang en over LANG=fr_FR.UTF-8|LANG=fr_FR.UTF-8|--lang en|en
--lang fr over LANG=C|LANG=C|--lang fr|fr
EOT

# Its two lines alternate; the polls span 4 s, so that both are shown even when a busy machine
# holds the meter back for a while.
sim fr-poll --scenario lines --line 'pH  4.50   21.0 C' --line '  -12mV' --interval 0.15
LANG=fr_FR.UTF-8 timeout 60 "$probe" --device "$tmp/fr-poll" --interval 400 --count 10 \
    --csv "$tmp/fr-en.csv" --svg "$tmp/fr.svg" "$library" >"$tmp/fr-poll.out" 2>&1
check "French polling: the screen in French with decimal commas" 0 $? "$tmp/fr-poll.out" \
    "^libellés   pas encore de ligne du phmètre\$" "^   n°     temps   voie 0 +voie 1\$" \
    "^ +[0-9]+ +[0-9]+,[0-9]{2} s   4,50 pH +21 °C\$" "^ +[0-9]+ +[0-9]+,[0-9]{2} s   -12 mV +-\$"
check "French user: the CSV in French by default, ';' and decimal commas" 0 0 \
    "$tmp/fr-en.csv" "^"$'\xef\xbb\xbf'"date et heure;secondes;voie 0;libellé 0;voie 1;libellé 1"$'\r'"\$" \
    ";[0-9]+,[0-9]{3};4,50;pH;21;T\(°C\)"$'\r'"\$"
last=$(tail -n 1 "$tmp/fr-en.csv" | cut -d';' -f2 | tr , .)
LANG=fr_FR.UTF-8 timeout 60 "$probe" --device "$tmp/fr-poll" --interval 200 --count 2 \
    --csv-format en --csv "$tmp/fr-csv-en.csv" "$library" >"$tmp/fr-csv-en.out" 2>&1
check "French user, --csv-format en: French column names, ',' and decimal points" 0 $? \
    "$tmp/fr-csv-en.csv" "^date et heure,secondes,voie 0,libellé 0,voie 1,libellé 1"$'\r'"\$" \
    ",[0-9]+\.[0-9]{3},(4\.50,pH,21,T\(°C\)|-12,mV,,)"$'\r'"\$"
LANG=C timeout 60 "$probe" --device "$tmp/fr-poll" --interval 200 --count 2 \
    --csv-format fr --csv - "$library" >"$tmp/en-csv-fr.out" 2>/dev/null
check "English user, --csv-format fr on standard output: ';', decimal commas, no byte order mark" 0 $? \
    "$tmp/en-csv-fr.out" "^time;seconds;channel 0;label 0;channel 1;label 1"$'\r'"\$" \
    ";[0-9]+,[0-9]{3};(4,50;pH;21;T\(°C\)|-12;mV;;)"$'\r'"\$"
if "$(dirname "$0")/probe_svg.py" "$tmp/fr.svg" "$last" pH mV temperature >"$tmp/fr-svg.err" 2>&1; then
    check "French chart: titles, axes and legend in French, decimal commas" 0 0 "$tmp/fr.svg" \
        "temps depuis le chargement \(s\)" "pH \(voie 0\)" "mV \(voie 0\)" \
        "température \(°C, voie 1\)" "commencée le .* ; lectures : 10<" ">0,[0-9]+</text>"
else
    fail "French chart: a finished chart of every reading" -- "$tmp/fr-svg.err" "$tmp/fr.svg"
fi

# refusals PROGRAM STATUS WHAT: each row NAME|ARGS|PATTERNS of standard input (patterns
# separated by ';;'), run as PROGRAM ARGS, ends with STATUS and prints every pattern.
refusals() {
    local program=$1 want=$2 what=$3 name args patterns
    while IFS='|' read -r name args patterns; do
        [ -z "$name" ] && continue
        read -r -a argv <<<"$args"
        IFS=';' read -r -a pats <<<"${patterns//;;/;}"
        timeout 10 "$program" "${argv[@]}" >"$tmp/refuse.out" 2>&1
        check "$what $name" "$want" $? "$tmp/refuse.out" "${pats[@]}"
    done
}

# ---- wrong use: each range named; a missing library gives the short usage.
refusals "$probe" 1 "wrong use:" <<EOT
--count -1 names the range|--count -1 --device $tmp/good $library|^tivprobe: --count: "-1" is not a whole number, 0 or more \(0: until Ctrl-C\)\$
--interval 0 names the range|--interval 0 --device $tmp/good $library|^tivprobe: --interval: "0" is not a whole number from 1 to 3600000 \(ms\)\$
--interval past an hour|--interval 3600001 $library|from 1 to 3600000
--interval that is no number|--interval 1s $library|"1s" is not a whole number from 1 to 3600000
--seconds 0 names the range|--check --seconds 0 $library|^tivprobe: --seconds: "0" is not a whole number from 1 to 3600\$
a language it does not speak|--lang xx $library|^tivprobe: --lang: "xx" is not one of the codes en, fr(, [a-z]+)*\$
--append without a CSV file|--append --device $tmp/good $library|^tivprobe: --append goes with --csv FILE\$
the same file for the CSV and the chart|--csv $tmp/same.out --svg $tmp/./same.out --device $tmp/good $library|^tivprobe: --csv and --svg name the same file: $tmp/\./same\.out\$
a CSV format it does not know|--csv-format xx --csv $tmp/x.csv --device $tmp/good $library|^tivprobe: --csv-format: "xx" is not one of the codes en, fr(, [a-z]+)*\$
--csv-format without a CSV file|--csv-format fr --device $tmp/good $library|^tivprobe: --csv-format goes with --csv\$
--fr without a CSV file|--fr --device $tmp/good $library|^tivprobe: --fr goes with --csv\$
an option written /check|/check $library|^tivprobe: /check is not a file; options begin with two dashes: --check\$
--csv with its file name forgotten|--device $tmp/good --csv $(basename $library)|^tivprobe: the file name after --csv is missing:\$;;^tivprobe --csv run\.csv tivrel1\.so\$
--svg with its file name forgotten|--device $tmp/good --svg $library|^tivprobe --svg run\.svg $library\$
EOT
[ -e "$tmp/same.out" ] && fail "the same file for both outputs: nothing is written" -- "$tmp/same.out" ||
    pass "the same file for both outputs: nothing is written"
timeout 10 "$probe" --device "$tmp/good" >"$tmp/short.out" 2>&1
check "no library: three lines of usage and the hint --help" 1 $? "$tmp/short.out" \
    "^usage: tivprobe \[options\] LIBRARY " "^       tivprobe --check " "^       tivprobe --scan " \
    "^All the options and the exit statuses: tivprobe --help\$"
check "no library: nothing but the short usage" 4 "$(wc -l <"$tmp/short.out")" "$tmp/short.out"

# ---- a library for COM5 reads the device too, polled and checked.
timeout 60 "$probe" --device "$tmp/lines" --interval 300 --count 3 "$library5" >"$tmp/com5.out" 2>&1
check "--device stands in for COM5: tivrel5.so reads the meter" 0 $? "$tmp/com5.out" \
    "^titre      phmètre Handylab2 en Com5:\$" "^ +[0-9]+ +[0-9.]+ s   (7\.01 pH +25 °C|-123 mV +-)\$"
probe_run check5 --check --seconds 5 --device "$tmp/lines" "$library5"
check "--check of tivrel5.so: in place of COM5" 0 "$status" "$tmp/check5.out" \
    "^Checking $tmp/lines, in place of COM5,\$" "^tivrel5\.so reads it with --device $tmp/lines\.\$"

# ---- the output files: never one overwritten; --append; Ctrl-C finishes them.
printf 'the first class\r\n' >"$tmp/keep.csv"
printf '<svg/>\n' >"$tmp/keep.svg"
probe_run keep --device "$tmp/lines" --interval 200 --count 2 --csv "$tmp/keep.csv" \
    --svg "$tmp/keep.svg" "$library"
check "an existing CSV file and chart are kept: the run goes to new files, named" 0 "$status" \
    "$tmp/keep.out" "^tivprobe: $tmp/keep\.csv exists already: the readings go to $tmp/keep-2\.csv\$" \
    "^tivprobe: $tmp/keep\.svg exists already: the chart goes to $tmp/keep-2\.svg\$"
last_lines=$(tail -n 2 "$tmp/keep.out")
expect "the new files named again at the end" "tivprobe: the readings are in $tmp/keep-2.csv
tivprobe: the chart is in $tmp/keep-2.svg" "$last_lines" "$tmp/keep.out"
expect "the existing CSV file is untouched" "the first class"$'\r' "$(cat "$tmp/keep.csv")" "$tmp/keep.csv"
expect "the existing chart is untouched" "<svg/>" "$(cat "$tmp/keep.svg")" "$tmp/keep.svg"
check "the new CSV file: a header and 2 rows" 3 "$(grep -c . "$tmp/keep-2.csv")" "$tmp/keep-2.csv"
probe_run append --device "$tmp/lines" --interval 200 --count 2 --csv "$tmp/keep-2.csv" --append "$library"
check "--append adds rows to the end of the file, and no second header" 5 \
    "$(grep -c . "$tmp/keep-2.csv")" "$tmp/keep-2.csv"
check "--append: one header" 1 "$(grep -c '^time,' "$tmp/keep-2.csv")" "$tmp/keep-2.csv"
[ -e "$tmp/keep-3.csv" ] && fail "--append makes no new file" -- "$tmp/keep-3.csv" || pass "--append makes no new file"
# --append keeps the file's own format, whatever the options and the language say, and says so.
probe_run append-fr --device "$tmp/lines" --interval 200 --count 2 --csv "$tmp/keep-2.csv" \
    --append --csv-format fr "$library"
check "--append --csv-format fr to an English file: its own format kept, and said" 0 "$status" \
    "$tmp/append-fr.out" "^tivprobe: the readings are added to $tmp/keep-2\.csv in its own format:\$" \
    "^',' between fields, '\.' before the decimals\$"
if grep -q ';' "$tmp/keep-2.csv"; then
    fail "--append across formats: no row in another format" -- "$tmp/keep-2.csv"
else
    check "--append across formats: every row in the file's format" 7 "$(grep -c . "$tmp/keep-2.csv")" "$tmp/keep-2.csv"
fi
LANG=fr_FR.UTF-8 timeout 60 "$probe" --device "$tmp/lines" --interval 200 --count 2 \
    --csv "$tmp/fr-keep.csv" "$library" >/dev/null 2>&1
LANG=C timeout 60 "$probe" --device "$tmp/lines" --interval 200 --count 2 --csv "$tmp/fr-keep.csv" \
    --append "$library" >"$tmp/append-en.out" 2>&1
check "--append to a French file from an English run: ';' and decimal commas kept" 0 $? \
    "$tmp/append-en.out" "^';' between fields, ',' before the decimals\$"
check "--append to a French file: 4 rows, all French" 4 \
    "$(grep -c ';[0-9]*,[0-9]\{3\};' "$tmp/fr-keep.csv")" "$tmp/fr-keep.csv"
cp "$tmp/keep.csv" "$tmp/keep.before"
probe_run append-other --device "$tmp/lines" --interval 200 --count 2 --csv "$tmp/keep.csv" \
    --append "$library"
check "--append to a file tivprobe did not write: refused" 1 "$status" "$tmp/append-other.out" \
    "^tivprobe: $tmp/keep\.csv does not begin with the column names of a CSV file\$"
cmp -s "$tmp/keep.csv" "$tmp/keep.before" && pass "--append refused: the file untouched" ||
    fail "--append refused: the file untouched" -- "$tmp/keep.csv"

"$probe" --device "$tmp/lines" --interval 100 --count 0 --csv "$tmp/int.csv" --svg "$tmp/int.svg" \
    "$library" >"$tmp/int.out" 2>&1 &
pid=$!
for ((i = 0; i < 200; i++)); do
    [ "$(grep -c . "$tmp/int.csv" 2>/dev/null)" -ge 4 ] && break
    sleep 0.05
done
kill -INT "$pid"
wait "$pid"
status=$?
polls=$(($(grep -c . "$tmp/int.csv") - 1))
check "Ctrl-C ends a --count 0 run as done, and says after which poll" 0 "$status" "$tmp/int.out" \
    "^stopped by Ctrl-C after poll $polls\$"
last=$(tail -n 1 "$tmp/int.csv" | cut -d, -f2)
# The meter alternates pH and mV lines; a few quick polls may all have caught one kind, and the
# chart must draw a curve for each kind that they did catch.
units=$(tail -n +2 "$tmp/int.csv" | cut -d, -f4 | grep -E '^(pH|mV)$' | sort -u)
# shellcheck disable=SC2086 # one argument a unit
if [ -n "$units" ] && "$(dirname "$0")/probe_svg.py" "$tmp/int.svg" "$last" $units >"$tmp/int-svg.err" 2>&1; then
    check "Ctrl-C finishes the chart: the final count, no reload script" 0 0 "$tmp/int.svg" "polls: $polls<"
else
    fail "Ctrl-C finishes the chart" -- "$tmp/int-svg.err" "$tmp/int.svg"
fi

# A full file system: a small tmpfs of its own in a private mount namespace, filled up while
# the probe writes its files there. The failure is said at once, the polls go on until
# Ctrl-C, the status is 11, and no temporary file is left.
if [ "$(id -u)" = 0 ]; then
    private=(unshare --mount --propagation private)
else
    private=(unshare --user --map-root-user --mount --propagation private)
fi
mkdir "$tmp/full"
"${private[@]}" bash -c '
    probe=$1 library=$2 tmp=$3
    mount -t tmpfs -o size=64k,mode=755 tmpfs "$tmp/full" || exit 90
    [ "$(stat -f -c %T "$tmp/full")" = tmpfs ] || exit 91
    "$probe" --device "$tmp/lines" --interval 100 --count 0 --csv "$tmp/full/run.csv" \
        --svg "$tmp/full/run.svg" "$library" >"$tmp/full.out" 2>&1 &
    pid=$!
    for ((i = 0; i < 200; i++)); do grep -q "^ *3 " "$tmp/full.out" && break; sleep 0.05; done
    dd if=/dev/zero of="$tmp/full/filler" bs=4k 2>/dev/null
    for ((i = 0; i < 200; i++)); do grep -q "cannot write" "$tmp/full.out" && break; sleep 0.05; done
    sleep 0.5
    kill -INT $pid
    wait $pid
    echo $? >"$tmp/full.status"
    ls -a "$tmp/full" >"$tmp/full.ls"
' _ "$probe" "$library" "$tmp"
namespace=$?
if [ "$namespace" != 0 ]; then
    fail "a full file system: a tmpfs of its own (status $namespace)"
else
    check "a full file system: said at once, with the system's reason; status 11 at the end" \
        11 "$(cat "$tmp/full.status")" "$tmp/full.out" \
        "^tivprobe: cannot write $tmp/full/run\.(csv|svg):\$" "^No space left on device\$"
    said=$(grep -n 'cannot write' "$tmp/full.out" | head -n 1 | cut -d: -f1)
    polled=$(grep -n '^ *[0-9]\+ \+[0-9.]\+ s ' "$tmp/full.out" | tail -n 1 | cut -d: -f1)
    [ -n "$said" ] && [ -n "$polled" ] && [ "$said" -lt "$polled" ] &&
        pass "a full file system: the polls go on after the failure is said" ||
        fail "a full file system: the polls go on after the failure is said" -- "$tmp/full.out"
    tail -n 4 "$tmp/full.out" >"$tmp/full.end"
    check "a full file system: the failure said again at the end, after Ctrl-C" 0 0 "$tmp/full.end" \
        "^tivprobe: ($tmp/full/run\.csv lacks the readings from|the chart $tmp/full/run\.svg stops at) poll [0-9]+( on)?:\$" \
        "^No space left on device\$"
    if grep -q '\.tmp$' "$tmp/full.ls"; then
        fail "a full file system: no temporary file left" -- "$tmp/full.ls"
    else
        pass "a full file system: no temporary file left"
    fi
fi

# ---- --make-driver: tivrel12.so, a copy of the tivrel1.so beside the probe, made in the folder
# named and checked on the device given; then polled, it opens the device in place of COM12.
mkdir "$tmp/kit" "$tmp/made" && cp "$probe" "$library" "$tmp/kit/"
kit_probe=$tmp/kit/$(basename "$probe")
timeout 60 "$kit_probe" --make-driver COM12 "$tmp/made" --device "$tmp/lines" --seconds 3 \
    >"$tmp/make.out" 2>&1
check "--make-driver COM12: tivrel12.so made, checked on the device, and where it is said" 0 $? \
    "$tmp/make.out" "^Made the driver for COM12, a copy of tivrel1\.so under the name that\$" \
    "^   $tmp/made/tivrel12\.so\$" "^Checking $tmp/lines, in place of COM12,\$" \
    "The meter's lines arrive" "^The driver for COM12 is tivrel12\.so, in\$" "^   $tmp/made\$"
cmp -s "$library" "$tmp/made/tivrel12.so" && pass "--make-driver: the file is tivrel1.so, byte for byte" ||
    fail "--make-driver: the file is tivrel1.so, byte for byte"
timeout 60 "$probe" --device "$tmp/lines" --interval 300 --count 3 "$tmp/made/tivrel12.so" \
    >"$tmp/poll12.out" 2>&1
check "the driver made for COM12 reads the device in place of COM12, and says Com12:" 0 $? \
    "$tmp/poll12.out" "^titre      phmètre Handylab2 en Com12:\$" "^ +[0-9]+ +[0-9.]+ s   (7\.01 pH +25 °C|-123 mV +-)\$"
(cd "$tmp/made" && timeout 60 "$kit_probe" --make-driver com7) >"$tmp/make7.out" 2>&1
check "--make-driver com7 without a folder or a device: made here, and how to check it" 0 $? \
    "$tmp/make7.out" "^   $tmp/made/tivrel7\.so\$" "^   tivprobe --check --device DEVICE $tmp/made/tivrel7\.so\$"

echo "my own file" >"$tmp/made/tivrel3.so"
timeout 60 "$kit_probe" --make-driver COM3 "$tmp/made" >"$tmp/make-exists.out" 2>&1
check "--make-driver never replaces a file" 12 $? "$tmp/make-exists.out" \
    "^tivprobe: $tmp/made/tivrel3\.so\$" "^exists already: it is kept as it is, not replaced\.\$"
expect "--make-driver: the file there is untouched" "my own file" "$(cat "$tmp/made/tivrel3.so")"

mkdir "$tmp/alone" && cp "$probe" "$tmp/alone/"
timeout 60 "$tmp/alone/$(basename "$probe")" --make-driver COM12 "$tmp/made" >"$tmp/make-alone.out" 2>&1
check "--make-driver with no tivrel1.so beside the probe: said, nothing made" 12 $? \
    "$tmp/make-alone.out" "^tivprobe: tivrel1\.so is not beside tivprobe, in\$" "^   $tmp/alone\$" \
    "Extract the whole archive"

# A folder that cannot be written: a read-only file system in a private mount namespace, which
# root cannot write either.
mkdir "$tmp/ro"
"${private[@]}" bash -c '
    mount -t tmpfs -o ro,size=64k tmpfs "$2/ro" || exit 90
    timeout 60 "$1" --make-driver COM12 "$2/ro" >"$2/make-ro.out" 2>&1
    echo $? >"$2/make-ro.status"
    ls -A "$2/ro" >"$2/make-ro.ls"
' _ "$kit_probe" "$tmp"
check "--make-driver into a folder that cannot be written: said, with a command for another" 12 \
    "$(cat "$tmp/make-ro.status" 2>/dev/null)" "$tmp/make-ro.out" "^tivprobe: cannot make\$" \
    "^   $tmp/ro/tivrel12\.so:\$" "^Read-only file system\$" \
    "^This folder cannot be written: an archive opened without extracting it,\$" \
    "^   tivprobe --make-driver COM12 [^ ]" "^$kit_probe --make-driver COM12 [^ ]"
[ -f "$tmp/make-ro.ls" ] && [ ! -s "$tmp/make-ro.ls" ] &&
    pass "--make-driver leaves nothing in a folder it cannot write" ||
    fail "--make-driver leaves nothing in a folder it cannot write" -- "$tmp/make-ro.ls"

refusals "$probe" 1 "wrong use of --make-driver:" <<EOT
a port beyond COM256|--make-driver COM257|^tivprobe: --make-driver: "COM257" is not a COM port from COM1 to COM256\$
COM0|--make-driver COM0|"COM0" is not a COM port from COM1 to COM256
a name that is not a COM port|--make-driver LPT1|"LPT1" is not a COM port
no port|--make-driver|^tivprobe: --make-driver takes a COM port, and a folder if you like:\$
two folders|--make-driver COM12 a b|takes a COM port, and a folder if you like
with --check|--make-driver --check COM12|^tivprobe: --make-driver goes without --check and --scan
EOT

# ---- metersim refuses plain mistakes, each with a clear message.
refusals "$metersim" 2 "metersim refuses" <<EOF
a pH the meter cannot show|--ph 20|--ph 20 is outside what the meter shows: -2 to 16
a temperature the meter cannot show|--temp -40|--temp -40 is outside what the meter shows
a negative duration|--duration -3|--duration must not be negative
an unknown scenario, listing the valid names|--scenario titrate|unknown scenario: titrate. the scenarios are steady, titration, modes, burst, overlong, garbage, lines, silent, other-layout
data bits other than 7 or 8|--baud 9600 --data 9|--data is 7 or 8
a parity it does not know|--baud 9600 --parity x|--parity is n \(none\), e \(even\) or o \(odd\)
a format without a speed|--baud 0 --data 7|need the meter's speed
a return without a hang-up|--back-after 2|--back-after needs --drop-after
a negative time to the hang-up|--drop-after -1|--drop-after must not be negative
a link another running metersim holds|--link $tmp/good|$tmp/good is in use: another metersim \(process [0-9]+\) is still running on it.*kill [0-9]+
EOF
[ "$(readlink "$tmp/good")" != "" ] && pass "the running metersim keeps its link" ||
    fail "the running metersim keeps its link"

checks_done
