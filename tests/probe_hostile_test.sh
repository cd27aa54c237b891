#!/bin/bash
# tivprobe on Linux against hostile inputs: values at the ends of what the meter's lines can
# write, libraries that are not files (a pipe, a folder, /dev/zero, a damaged PE header), and
# outputs that are not files or whose names are taken (a temporary file of the chart's, a link
# there, a pipe, a folder, a device, a CSV file tivprobe did not write). Each row runs under a
# time limit and a memory limit (ulimit -v), and says what must happen: the exit status, what
# is said, and the files that must stay as they were.
#
#   tests/probe_hostile_test.sh TIVPROBE METERSIM LIBRARY
#
# Prints "ok"/"FAIL" per check; exits non-zero on any failure. No serial device of the machine
# is named, so none is opened; nothing is made in the machine's /dev (the row that writes into
# /dev does so in a tmpfs over /dev in a private mount namespace).
set -u
probe=$(realpath "$1")
metersim=$(realpath "$2")
library=$(realpath "$3")
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=C

. "$(dirname "$0")/checks.sh" "probe hostile tests"
checks_tmp hostile
chmod 755 "$tmp"

sim() { start_sim "$tmp/$1" "$tmp/$1.sim" --duration 300 "${@:2}"; }

echo "== tivprobe against hostile inputs ($tmp)"
# Values at the ends of the fields: 2^56 < 1e17 < 2^57, where a step of 5 mV is below the
# spacing of the doubles; the largest the fields can write; a pH that is a 100-digit number.
sim big-mv --scenario lines --line ' 1e17mV' --interval 0.1
# Two lines that alternate: polled over 4 s, so that both are shown even when a busy machine
# holds the meter back for a while.
sim huge-mv --scenario lines --line '1e308mV' --line '-9e99mV' --interval 0.1
sim huge-ph --scenario lines --line 'pH  9e99   25.' --line 'pH 1e308   25.' --interval 0.1
sim lines --scenario lines --line 'pH  7.01   25.0 C' --interval 0.1

# Libraries that are not files, and PE headers that lie.
mkfifo "$tmp/fifo.so"
mkdir "$tmp/folder.so"
printf 'MZ' >"$tmp/far-header.so"
head -c 58 /dev/zero >>"$tmp/far-header.so"
printf '\xff\xff\xff\x7f' >>"$tmp/far-header.so" # e_lfanew: 2 GiB on
printf 'MZ' >"$tmp/arm64.dll"
head -c 58 /dev/zero >>"$tmp/arm64.dll"
printf '\x40\x00\x00\x00PE\x00\x00\x64\xaa' >>"$tmp/arm64.dll" # machine 0xAA64

# Outputs: names that are taken, and things that are not files.
echo "the user's own file" >"$tmp/run.svg.tmp"
echo "a link's target" >"$tmp/target"
ln -s "$tmp/target" "$tmp/link.svg.tmp"
mkfifo "$tmp/fifo.csv"
mkdir "$tmp/folder.csv"
printf 'the first class\r\nAnne,12\r\n' >"$tmp/class.csv"
# A CSV file of tivprobe's whose last row lost its line end (cut, or edited by hand).
printf 'time,seconds,channel 0,label 0,channel 1,label 1\r\n2024-03-14 10:05:12,1.000,7.01,pH,25,T(°C)' \
    >"$tmp/unended.csv"

# row NAME|ARGS|STATUS|PATTERNS|KEPT: ARGS run in $tmp as tivprobe ARGS, under 60 s and 600 MB;
# its output must hold every PATTERN (';;' between them), and each file of KEPT (spaces
# between them) must be as it was before.
while IFS='|' read -r name args want patterns kept; do
    [ -z "$name" ] && continue
    read -r -a argv <<<"$args"
    IFS=';' read -r -a pats <<<"${patterns//;;/;}"
    read -r -a keep <<<"$kept"
    sums=$(cd "$tmp" && [ ${#keep[@]} = 0 ] || sha256sum "${keep[@]}" 2>&1)
    (cd "$tmp" && ulimit -v 600000 && timeout 60 "$probe" "${argv[@]}") </dev/null >"$tmp/row.out" 2>&1
    status=$?
    if [ "$status" = 124 ]; then
        fail "$name: within 60 s" -- "$tmp/row.out"
        continue
    fi
    check "$name" "$want" "$status" "$tmp/row.out" "${pats[@]}"
    after=$(cd "$tmp" && [ ${#keep[@]} = 0 ] || sha256sum "${keep[@]}" 2>&1)
    [ "$sums" = "$after" ] || fail "$name: no file lost" "before: $sums" "after:  $after"
done <<EOF
a mV reading where 5 mV is below the doubles' spacing: a chart of bounded size|--device $tmp/big-mv --interval 100 --count 5 --svg big.svg $library|0|^ +5 +[0-9.]+ s   1e\+17 mV +-\$
the largest values the fields write, in the chart and the CSV|--device $tmp/huge-mv --interval 250 --count 16 --csv huge-mv.csv --svg huge-mv.svg $library|0|   1e\+308 mV ;;   -9e\+99 mV 
a pH of a hundred digits is written short, never cut|--device $tmp/huge-ph --interval 100 --count 6 --csv huge-ph.csv --svg huge-ph.svg $library|0|   9e\+99 pH +25 °C\$;;   1e\+308 pH +25 °C\$
a pipe for the library, checked: refused, without waiting on it|--check --device $tmp/lines fifo.so|2|^tivprobe: cannot read fifo\.so:\$;;^not a regular file: it is a pipe\$
a pipe for the library, polled|--device $tmp/lines --count 1 fifo.so|2|^not a regular file: it is a pipe\$
a folder for the library|--check --device $tmp/lines folder.so|2|^not a regular file: it is a folder\$
/dev/zero for the library|--device $tmp/lines --count 1 /dev/zero|2|^tivprobe: cannot read /dev/zero:\$;;^not a regular file: it is a device that is not a terminal\$
a PE header said to be 2 GiB on|--device $tmp/lines --count 1 far-header.so|2|^tivprobe: cannot load far-header\.so:\$
a Windows driver for another processor|--device $tmp/lines --count 1 arm64.dll|2|^tivprobe: arm64\.dll is a Windows driver:\$
the chart's usual temporary name taken by a user's file|--device $tmp/lines --interval 100 --count 3 --svg run.svg $library|0|s   7\.01 pH|run.svg.tmp
a link at the chart's usual temporary name|--device $tmp/lines --interval 100 --count 3 --svg link.svg $library|0|s   7\.01 pH|target link.svg.tmp
the CSV file at the chart's temporary name|--device $tmp/lines --interval 100 --count 3 --csv x.svg.tmp --svg x.svg $library|0|s   7\.01 pH
a pipe for the CSV file: refused, without waiting on it|--device $tmp/lines --count 1 --csv fifo.csv $library|1|^tivprobe: cannot write fifo\.csv:\$;;^not a regular file: it is a pipe\$
a pipe for the CSV file, appended to|--device $tmp/lines --count 1 --append --csv fifo.csv $library|1|^not a regular file: it is a pipe\$
a folder for the CSV file|--device $tmp/lines --count 1 --csv folder.csv $library|1|^not a regular file: it is a folder\$
/dev/null for the CSV file, appended to|--device $tmp/lines --count 1 --append --csv /dev/null $library|1|^tivprobe: cannot write /dev/null:\$
/dev/zero for the chart|--device $tmp/lines --count 1 --svg /dev/zero $library|1|^tivprobe: cannot write /dev/zero:\$
a CSV file tivprobe did not write, appended to: refused|--device $tmp/lines --count 1 --append --csv class.csv $library|1|does not begin with the column names of a CSV file\$|class.csv
a CSV file whose last row has no line end, appended to|--device $tmp/lines --interval 100 --count 2 --append --csv unended.csv $library|0|^tivprobe: the readings are in $tmp/unended\.csv\$
standard output for the chart: refused, no file named -|--device $tmp/lines --count 1 --svg - $library|1|^tivprobe: the chart is rewritten as the run goes, so it cannot go to\$
/? for help|/?|0|^usage: tivprobe ;;^Exit status:
a folder for the driver that does not exist|--make-driver COM12 nowhere/sub|12|^   nowhere/sub\$;;^This folder does not exist: name a folder that does\.\$
a file for the driver's folder|--make-driver COM12 class.csv|12|^   $tmp/class\.csv\$;;^This is not a folder: it is a regular file\.\$|class.csv
EOF

(cd "$tmp" && timeout 60 "$probe" --make-driver COM12 "") </dev/null >"$tmp/empty.out" 2>&1
check "an empty folder for the driver made: refused" 1 $? "$tmp/empty.out" \
    "^tivprobe: the folder after --make-driver is empty: name a folder, or\$"
[ -e /tivrel12.so ] && fail "nothing made at the root for an empty folder" ||
    pass "nothing made at the root for an empty folder"

# The rows appended after a last row without its line end: each a row of its own.
rows=$(grep -c '^2[0-9-]* [0-9:]*,[0-9.]*,' "$tmp/unended.csv")
check "the rows appended after an unended line begin lines of their own" 3 "$rows" "$tmp/unended.csv"
[ -e "$tmp/-" ] && fail "no file named - for --svg -" || pass "no file named - for --svg -"

# A terminal named for the check (a pseudo-terminal here, as metersim makes one: raw, 9600
# baud, 2 stop bits) keeps its settings: the check puts back those it found.
sim term --scenario silent
before=$(stty -g -F "$tmp/term")
(cd "$tmp" && timeout 60 "$probe" --check --seconds 1 --device "$tmp/term" "$library") \
    </dev/null >"$tmp/term.out" 2>&1
check "--check on a terminal: nothing received" 7 $? "$tmp/term.out" "^3\. $tmp/term closed\.\$"
expect "--check on a terminal: its settings as they were before" "$before" \
    "$(stty -g -F "$tmp/term")" "$tmp/term.out"
# The terminal tivprobe runs in (script(1) gives it a pseudo-terminal as its controlling
# terminal), by either name, is never opened for the check.
for name in /dev/tty '$(tty)'; do
    (cd "$tmp" && timeout 60 script -qec "stty -g >own.before; $probe --check --seconds 1 --device $name $library; echo status \$? >own.status; stty -g >own.after" /dev/null) \
        </dev/null 2>&1 | tr -d '\r' >"$tmp/own.out"
    check "--check --device $name in the terminal it names: refused" "status 5" "$(cat "$tmp/own.status")" \
        "$tmp/own.out" "is the terminal that tivprobe runs in, not the meter's port:\$" "^   it is not opened\.\$"
    expect "--check --device $name: the terminal's settings untouched" "$(cat "$tmp/own.before")" \
        "$(cat "$tmp/own.after")" "$tmp/own.out"
done

# Every chart above is well-formed XML, of bounded size, its numbers finite.
for svg in big huge-mv huge-ph run link x; do
    if python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' "$tmp/$svg.svg" \
        2>"$tmp/$svg.err" && [ "$(stat -c %s "$tmp/$svg.svg")" -lt 100000 ] &&
        ! grep -qi 'nan\|inf' "$tmp/$svg.svg"; then
        pass "$svg.svg: a well-formed chart of bounded size, every number finite"
    else
        fail "$svg.svg: a well-formed chart of bounded size, every number finite" -- "$tmp/$svg.err" "$tmp/$svg.svg"
    fi
done
check "the largest values in the CSV, written short" 0 0 "$tmp/huge-mv.csv" ",1e\+308,mV,," ",-9e\+99,mV,,"
check "the CSV file at the chart's temporary name keeps its rows" 4 "$(grep -c . "$tmp/x.svg.tmp")" "$tmp/x.svg.tmp"
ls "$tmp" >"$tmp/ls.out"
leftover=$(grep '\.tmp$' "$tmp/ls.out" | grep -vx -e run.svg.tmp -e link.svg.tmp -e x.svg.tmp)
expect "no temporary file of a chart left" "" "$leftover" "$tmp/ls.out"

# Outputs are made before the probe puts its own /dev in place: a file named in /dev is the
# one the user sees afterwards. In a private mount namespace with a tmpfs over /dev holding the
# few nodes the probe needs, so that nothing is made in the machine's /dev.
if [ "$(id -u)" = 0 ]; then
    private=(unshare --mount --propagation private)
else
    private=(unshare --user --map-root-user --mount --propagation private)
fi
"${private[@]}" bash -c '
    probe=$1 library=$2 tmp=$3
    old=$(mktemp -d "$tmp/olddev.XXXXXX") || exit 90
    mount --rbind /dev "$old" || exit 91
    mount -t tmpfs -o mode=755 tmpfs /dev || exit 92
    [ "$(stat -f -c %T /dev)" = tmpfs ] || exit 93
    for node in null zero random urandom tty; do
        : >"/dev/$node" && mount --bind "$old/$node" "/dev/$node" || exit 94
    done
    mkdir /dev/pts && mount --rbind "$old/pts" /dev/pts || exit 95
    umount -l "$old" && rmdir "$old" || exit 96
    timeout 60 "$probe" --device "$tmp/lines" --interval 100 --count 3 --csv /dev/dev-run.csv \
        --svg /dev/dev-run.svg "$library" >"$tmp/in-dev.out" 2>&1
    echo $? >"$tmp/in-dev.status"
    cp /dev/dev-run.csv /dev/dev-run.svg "$tmp/" 2>"$tmp/in-dev.cp"
' _ "$probe" "$library" "$tmp"
namespace=$?
if [ "$namespace" != 0 ]; then
    fail "outputs in /dev: a tmpfs over /dev of our own (status $namespace)"
else
    check "outputs named in /dev are made before the probe's own /dev, and kept" 0 \
        "$(cat "$tmp/in-dev.status")" "$tmp/in-dev.out" "s   7\.01 pH"
    check "the CSV file in /dev holds the run" 4 "$(grep -c . "$tmp/dev-run.csv" 2>/dev/null)" "$tmp/in-dev.cp"
    check "the chart in /dev holds the run" 0 0 "$tmp/dev-run.svg" "polls: 3<"
fi

checks_done
