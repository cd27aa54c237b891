#!/bin/bash
# metersim on its own: it uses no processor time while it waits, in every scenario (before the
# set-up, between lines, after the last line, while hung up); and --drop-after / --back-after
# hang the device up, as an unplugged USB adapter, and bring it back as a new pseudo-terminal
# under the same link; with --stale the old device stays open and silent instead.
#
#   tests/metersim_test.sh METERSIM
#
# Prints "ok"/"FAIL" per check; exits non-zero on any failure. Every wait is bounded;
# everything started is stopped on exit.
set -u
metersim=$(realpath "$1")

. "$(dirname "$0")/checks.sh" "metersim tests"
need_built "$metersim"
checks_tmp metersim

# run_sim NAME ARGS...: a metersim in the background, its output in $tmp/NAME.sim; waits until
# it has printed its device. Sets sim_pid.
run_sim() {
    local name=$1
    shift
    "$metersim" "$@" >"$tmp/$name.sim" 2>&1 &
    sim_pid=$!
    started="$started $sim_pid"
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$tmp/$name.sim" ] && return 0
        sleep 0.05
    done
    die "metersim $name did not start: $(cat "$tmp/$name.sim")"
}

# wait_until COMMAND...: runs COMMAND every 0.05 s until it succeeds, for 20 s at the most.
wait_until() {
    local i
    for ((i = 0; i < 400; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# cpu_ticks PID: the processor time PID has used, user and system, in clock ticks; fails once
# PID has ended.
cpu_ticks() {
    local stat f
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    read -r -a f <<<"${stat##*) }"
    [ "${f[0]}" != Z ] || return 1
    echo $((f[11] + f[12]))
}

echo "== metersim ($tmp)"

# ---- Processor time while it waits: each metersim is watched for 3 s, all at once. A loop
# that wakes up with nothing to do would use most of a core; a sleeping one uses nothing.
rows=()
for s in steady titration modes burst overlong garbage lines silent other-layout; do
    extra=""
    [ "$s" = lines ] && extra="--line pH"
    rows+=("$s, before the set-up|--scenario $s $extra --wait-setup")
    rows+=("$s, between lines|--scenario $s $extra --interval 30")
done
rows+=("silent, watching the port settings|--scenario silent --watch")
rows+=("after the last line|--count 1 --linger 30")
rows+=("while hung up|--drop-after 0 --back-after 30")
pids=()
for i in "${!rows[@]}"; do
    read -r -a argv <<<"${rows[$i]#*|}"
    run_sim "cpu$i" "${argv[@]}" --duration 60
    pids[$i]=$sim_pid
done
sleep 0.5
before=()
for i in "${!rows[@]}"; do before[$i]=$(cpu_ticks "${pids[$i]}" || echo gone); done
sleep 3
hz=$(getconf CLK_TCK)
for i in "${!rows[@]}"; do
    name="${rows[$i]%%|*}"
    after=$(cpu_ticks "${pids[$i]}" || echo gone)
    if [ "${before[$i]}" = gone ] || [ "$after" = gone ]; then
        fail "waiting costs no processor time: $name" "metersim ended early" -- "$tmp/cpu$i.sim"
        continue
    fi
    used=$((after - before[i]))
    # Under 0.3 s of the 3 s (a tenth of a core).
    if ((used * 10 < 3 * hz)); then
        pass "waiting costs no processor time: $name ($((used * 1000 / hz)) ms in 3 s)"
    else
        fail "waiting costs no processor time: $name" \
            "$((used * 1000 / hz)) ms of processor time in 3 s" -- "$tmp/cpu$i.sim"
    fi
done
kill -TERM "${pids[@]}" 2>/dev/null
stop_all

# ---- The hang-up and the return.
link=$tmp/meter
start_sim "$link" "$tmp/drop.sim" --interval 0.2 --drop-after 1.5 --back-after 1.5 --duration 60 \
    --wait-setup
old=$(readlink "$link")
# A reader of the old device, as a driver: it opens and sets up the port (which starts the
# meter, and its clock to the hang-up), reads until the hang-up, then reads and queries once
# more, and keeps the dead descriptor a while, as a driver does until it notices.
python3 - "$link" >"$tmp/old-reader.out" 2>&1 <<'EOF' &
import errno, fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
t = termios.tcgetattr(fd)
t[4] = t[5] = termios.B4800
termios.tcsetattr(fd, termios.TCSANOW, t)
got = 0
while True:
    try:
        b = os.read(fd, 512)
    except OSError as e:
        if e.errno != errno.EIO:
            raise
        break
    if not b:
        break
    got += len(b)
print("read %d bytes, then the end" % got)
print("a later read gives %d bytes" % len(os.read(fd, 512)))
try:
    fcntl.ioctl(fd, termios.FIONREAD, bytes(4))
    print("FIONREAD works")
except OSError as e:
    print("FIONREAD fails: %s" % errno.errorcode[e.errno])
sys.stdout.flush()
time.sleep(5)
EOF
reader=$!
started="$started $reader"

if wait_until test ! -L "$link"; then
    pass "the link goes at the hang-up"
else
    fail "the link goes at the hang-up" -- "$tmp/drop.sim"
fi
wait_until grep -q '^FIONREAD' "$tmp/old-reader.out"
check "a reader of the old device sees the hang-up: end of file, FIONREAD fails with EIO" \
    0 0 "$tmp/old-reader.out" "^read [1-9][0-9]* bytes, then the end" \
    "^a later read gives 0 bytes" "^FIONREAD fails: EIO"
wait_until test -L "$link"
new=$(readlink "$link")
if [ -n "$new" ] && [ "$new" != "$old" ] && [ -c "$new" ]; then
    pass "the link comes back, pointing at a new pseudo-terminal ($old, then $new)"
else
    fail "the link comes back, pointing at a new pseudo-terminal" "before: $old" "after: $new" \
        -- "$tmp/drop.sim"
fi
timeout 10 head -c 60 "$link" >"$tmp/new-reader.out" 2>&1
check "the meter's lines go on on the new device" 0 $? "$tmp/new-reader.out" \
    "pH +[67]\.[0-9]{2} +2[45]\.[0-9] C"
check "metersim says what it did" 0 0 "$tmp/drop.sim" \
    "^drop: $old hung up, as an unplugged adapter, $link removed; back in 1.5 s\$" \
    "^back: $new, a new pseudo-terminal, $link points at it\$"
stop "$reader"
stop "$sim_pid"
grep -q '^stop: ' "$tmp/drop.sim" && [ ! -L "$link" ] &&
    pass "at the stop the link to the new device goes too" ||
    fail "at the stop the link to the new device goes too" -- "$tmp/drop.sim"

# ---- A stale device: unplugged on a driver that does not report it. The old device stays
# open and silent, no hang-up; the link leads to a new device, whose meter shows --back-ph.
start_sim "$link" "$tmp/stale.sim" --interval 0.2 --noise 0 --temp-noise 0 --drop-after 1 \
    --stale --back-after 0.5 --back-ph 4 --duration 60 --wait-setup
old=$(readlink "$link")
# A reader of the old device, as a driver: it sets the port up (which starts the meter), reads
# what comes for 4 s, then asks the queue and waits once more: no hang-up, just nothing.
python3 - "$link" >"$tmp/stale-reader.out" 2>&1 <<'EOF' &
import array, fcntl, os, select, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
t = termios.tcgetattr(fd)
t[4] = t[5] = termios.B4800
termios.tcsetattr(fd, termios.TCSANOW, t)
got = b""
end = time.time() + 4
while time.time() < end:
    if select.select([fd], [], [], 0.1)[0]:
        got += os.read(fd, 512)
print("read %d bytes, the last line %s" % (len(got), got.split(b"\n")[-2].strip().decode()))
n = array.array("i", [0])
fcntl.ioctl(fd, termios.FIONREAD, n)
print("FIONREAD gives %d" % n[0])
print("a wait of 1 s gives %s" % ("bytes" if select.select([fd], [], [], 1)[0] else "nothing"))
sys.stdout.flush()
EOF
reader=$!
started="$started $reader"
wait_until grep -q '^a wait' "$tmp/stale-reader.out"
check "a reader of the stale device sees no hang-up: it is silent and answers" \
    0 0 "$tmp/stale-reader.out" "^read [1-9][0-9]* bytes, the last line pH +7\.00 +25\.0 C" \
    "^FIONREAD gives 0" "^a wait of 1 s gives nothing"
new=$(readlink "$link")
if [ -n "$new" ] && [ "$new" != "$old" ] && [ -c "$new" ] && [ -c "$old" ]; then
    pass "the link points at a new pseudo-terminal, the old one is still there ($old, then $new)"
else
    fail "the link points at a new pseudo-terminal, the old one is still there" \
        "before: $old" "after: $new" -- "$tmp/stale.sim"
fi
timeout 10 head -c 60 "$link" >"$tmp/stale-new.out" 2>&1
check "the new device's meter shows the other pH" 0 $? "$tmp/stale-new.out" "pH +4\.00 +25\.0 C"
check "metersim says what it did" 0 0 "$tmp/stale.sim" \
    "^drop: $old stays open and silent, as an adapter unplugged on a driver that does not report it, $link removed; back in 0.5 s\$" \
    "^back: $new, a new pseudo-terminal, $link points at it\$"
stop "$reader"
stop "$sim_pid"
check "nothing was written to either device" 0 0 "$tmp/stale.sim" "bytes sent, 0 bytes received\$"

checks_done "metersim tests"
