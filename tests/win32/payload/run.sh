#!/bin/sh
# The 32-bit Windows lane, inside the VM (tests/vm/run.sh starts it in the payload directory):
# hostcheck.exe under 32-bit Wine against tivrel1.dll and tivrel2.dll.
#   1. COM1 and COM2 lead nowhere: the DLLs load and read no value.
#   2. Meters on COM1 and COM2: every export, the export directory, the readings.
#   3. Under Wine's relay trace: the port set-up calls and nothing that writes (relaycheck.awk).
#   4. The meters' records: nothing was ever written to either port.
#   5. tivprobe.exe polls tivrel1.dll and checks its port (--check), reading a scripted meter;
#      it says that tivrel1.dll is 32-bit, for the acquisition program, and refuses a 64-bit
#      tivrel1.dll (w64/) in plain words, with a status of its own.
#   6. tivprobe.exe in French, by --lang fr and by the user's locale.
#   7. tivrel1.dll copied as tivrel12.dll, a meter on COM12: under the relay trace, it opens
#      \\.\COM12 with COM1's set-up calls, names COM12 in its texts and reads the meter.
#   8. A stale port: COM1's meter stays open but silent for ever (an adapter unplugged on a
#      Windows driver that never reports it) and COM1 leads to a new meter, later to none and
#      then to a meter again: tivrel1.dll, under the relay trace, opens COM1 again after 10 s of
#      silence with CloseHandle and the set-up calls, reads the new meter or gives no value,
#      and nothing is written.
#   9. COM1 on an emulated USB serial adapter (ftdi_sio, by its udev by-id link): tivrel1.dll read
#      while the VM's host unplugs it and plugs it in again, and with it plugged in late; then
#      the same adapter as COM12, read by tivrel12.dll.
# Prints each stage's output and "win32: N passed, M failed" over the stages; exits 1 if any
# stage failed.
set -u
. "$TIVREL_VM_LIB/meter.sh"

passes=0
fails=0
result() { # result STATUS DESCRIPTION
    if [ "$1" = 0 ]; then
        echo "ok - $2"
        passes=$((passes + 1))
    else
        echo "not ok - $2"
        fails=$((fails + 1))
    fi
}
now() { date +%s; }

# run_stage LOG SECONDS COMMAND...: runs the command with a time bound, its output (stdout and
# stderr) kept in LOG and shown as it comes; sets rc (124 when the time ran out). tail follows
# the command's own process: services Wine starts may hold the log open long after.
run_stage() {
    _log=$1 _limit=$2
    shift 2
    : > "$_log"
    timeout -k 10 "$_limit" "$@" > "$_log" 2>&1 &
    _pid=$!
    tail -n +1 -s 0.5 -f --pid=$_pid "$_log"
    wait $_pid
    rc=$?
    [ "$rc" = 124 ] && echo "(stopped after $_limit s)"
}

# One Wine server for all the runs: the services Wine starts on first use stay up, and do not
# show up in the relay trace of stage 3.
wineserver -p > /dev/null 2>&1
echo "--- $(wine --version)"

echo "=== 1. ports mapped to nothing"
t=$(now)
[ ! -e "$TIVREL_METER_DIR/COM1" ] && [ ! -e "$TIVREL_METER_DIR/COM2" ]
result $? "nothing behind Wine's COM1 and COM2 ($TIVREL_METER_DIR)"
run_stage /tmp/noport.out 600 wine ./hostcheck.exe noport
result $rc "hostcheck noport ($(($(now) - t)) s)"

meter_start COM1 COM2
result $? "meters started on COM1 and COM2"

echo "=== 2. meters on COM1 and COM2"
t=$(now)
run_stage /tmp/full.out 1200 wine ./hostcheck.exe full
result $rc "hostcheck full ($(($(now) - t)) s)"

echo "=== 3. relay trace of the port set-up"
t=$(now)
WINEDEBUG=-all,+relay timeout -k 10 600 wine ./hostcheck.exe relay > /tmp/relay.out 2> /tmp/relay.log
rc=$?
cat /tmp/relay.out
result $rc "hostcheck relay ($(($(now) - t)) s)"
awk -f ./relaycheck.awk /tmp/relay.out /tmp/relay.log
rc=$?
result $rc "relay trace: the port set-up, and no call that writes to a port"
if [ $rc != 0 ]; then
    echo "--- the DLLs' calls in the trace:"
    grep -E '(Call|Ret) +[A-Za-z0-9_]+\.[A-Za-z]+\(' /tmp/relay.log |
        grep -E 'CreateFileA|SetupComm|CommState|BuildCommDCB|CommTimeouts|CommError|ReadFile|Write|TransmitCommChar|CloseHandle' |
        head -n 60
fi

echo "=== 4. what the ports received"
for port in COM1 COM2; do
    written=$(od -An -tx1 "$(meter_written $port)" | tr -d ' \n')
    [ -z "$written" ]
    result $? "nothing was written to $port (record: '$written')"
done

echo "=== 5. tivprobe.exe on the shipped DLL"
# A line every 200 ms on COM1 for two minutes, so that lines keep coming while the probe runs.
i=0
while [ $i -lt 600 ]; do
    meter_send COM1 'text pH  7.01   25.0 C\r\n' 'sleep 200' || break
    i=$((i + 1))
done
t=$(now)
run_stage /tmp/probe.out 600 wine ./tivprobe.exe --interval 500 --count 4 tivrel1.dll
result $rc "tivprobe.exe polls tivrel1.dll ($(($(now) - t)) s)"
grep -Eq '^ +4 +[0-9.]+ s +7\.01 pH +25 °C' /tmp/probe.out
result $? "tivprobe.exe reads pH 7.01 at 25 degrees through tivrel1.dll"
t=$(now)
run_stage /tmp/check.out 600 wine ./tivprobe.exe --check --seconds 3 tivrel1.dll
result $rc "tivprobe.exe --check tivrel1.dll: the meter's lines on COM1, status 0 ($(($(now) - t)) s)"
grep -q "choose tivrel1.dll in the acquisition program" /tmp/check.out
result $? "tivprobe.exe --check names the library to choose"
grep -q "^   tivrel1.dll: 32-bit, for the acquisition program" /tmp/check.out
result $? "tivprobe.exe --check: tivrel1.dll is 32-bit, for the acquisition program"
# A 64-bit tivrel1.dll: the 32-bit probe cannot load it, and says why in the words of a
# check, never with the system's error; --check reads the meter but never blesses the file.
run_stage /tmp/probe64.out 600 wine ./tivprobe.exe --count 1 w64/tivrel1.dll
[ "$rc" = 13 ] && grep -q "^64-bit: the acquisition program is 32-bit and cannot load this file;" /tmp/probe64.out &&
    grep -q "^take tivrel1.dll from tivrel-.*-windows.zip" /tmp/probe64.out && ! grep -q "193" /tmp/probe64.out
result $? "tivprobe.exe refuses a 64-bit tivrel1.dll in plain words, status 13 (was $rc)"
run_stage /tmp/check64.out 600 wine ./tivprobe.exe --check --seconds 3 w64/tivrel1.dll
[ "$rc" = 13 ] && grep -q "^but tivrel1.dll is 64-bit: the acquisition program cannot load it" /tmp/check64.out &&
    ! grep -q "^choose" /tmp/check64.out
result $? "tivprobe.exe --check of a 64-bit tivrel1.dll: the meter read, the file never to choose, status 13 (was $rc)"
written=$(od -An -tx1 "$(meter_written COM1)" | tr -d ' \n')
[ -z "$written" ]
result $? "nothing was written to COM1 by tivprobe.exe (record: '$written')"

echo "=== 6. tivprobe.exe in French"
. ./probe-fr.sh

if [ $fails != 0 ]; then
    for port in COM1 COM2; do
        echo "--- feeder trace $port (last 40 lines)"
        tail -n 40 "$(meter_log $port)"
    done
fi
meter_stop

echo "=== 7. tivrel1.dll copied as tivrel12.dll: a meter on COM12"
# The copy's file name gives its port. COM12 is mapped as the image maps COM1 and COM2; Wine's
# mount manager makes the prefix's link to it at Wine's next start.
cp tivrel1.dll tivrel12.dll
meter_map COM12 "$TIVREL_METER_DIR/COM12"
result $? "Wine's COM12 mapped to $TIVREL_METER_DIR/COM12"
wine cmd /c exit > /dev/null 2>&1
meter_start COM12
result $? "a meter started on COM12"
t=$(now)
WINEDEBUG=-all,+relay timeout -k 10 600 wine ./hostcheck.exe named tivrel12.dll 12 > /tmp/named.out 2> /tmp/named.log
rc=$?
cat /tmp/named.out
result $rc "hostcheck named tivrel12.dll 12: its texts, and the meter on COM12 read ($(($(now) - t)) s)"
awk -v dlls=1 -f ./relaycheck.awk /tmp/named.out /tmp/named.log
rc=$?
result $rc "relay trace: tivrel12.dll opens COM12 by its device name with the set-up of COM1, and no call that writes"
if [ $rc != 0 ]; then
    grep -E '(Call|Ret) +[A-Za-z0-9_]+\.[A-Za-z]+\(' /tmp/named.log |
        grep -E 'GetModuleFileNameW|CreateFileA|SetupComm|CommState|BuildCommDCB|CommTimeouts' | head -n 30
fi
written=$(od -An -tx1 "$(meter_written COM12)" | tr -d ' \n')
[ -z "$written" ]
result $? "nothing was written to COM12 (record: '$written')"
meter_stop

echo "=== 8. a stale port: the meter on COM1 silent for ever, COM1 leading elsewhere"
# meterpty's "stale" re-points the link that Wine's COM1 leads to; Wine follows the link at each
# open, so the DLL's next open of COM1 finds the new meter (or, after "stale none", nothing).
meter_start COM1
result $? "a meter started on COM1"
t=$(now)
WINEDEBUG=-all,+relay timeout -k 10 600 wine ./hostcheck.exe stale > /tmp/stale.out 2> /tmp/stale.log
rc=$?
cat /tmp/stale.out
result $rc "hostcheck stale: the new meter read within 12 s, no value within 12 s when none came, then readings ($(($(now) - t)) s)"
awk -v dlls=1 -v reopens=1 -f ./relaycheck.awk /tmp/stale.out /tmp/stale.log
rc=$?
result $rc "relay trace: each open again follows CloseHandle and makes the set-up calls, and no call that writes"
if [ $rc != 0 ]; then
    grep -E '(Call|Ret) +[A-Za-z0-9_]+\.[A-Za-z]+\(' /tmp/stale.log |
        grep -E 'CreateFileA|SetupComm|CommState|BuildCommDCB|CommTimeouts|CloseHandle' | head -n 60
fi
written=$(od -An -tx1 "$(meter_written COM1)" | tr -d ' \n')
[ -z "$written" ]
result $? "nothing was written to COM1's meters, stale or new (record: '$written')"
if [ $fails != 0 ]; then
    echo "--- feeder trace COM1 (last 40 lines)"
    tail -n 40 "$(meter_log COM1)"
fi
meter_stop

echo "=== 9. a USB serial adapter on COM1, unplugged and plugged in again; then as COM12"
. "$TIVREL_VM_LIB/usb.sh"
t=$(now)
usb_start
result $? "udev finds the adapter, and its meter answers ($(($(now) - t)) s)"
if [ -n "$USB_LINK" ]; then
    echo "the adapter: $USB_LINK -> $(readlink -f "$USB_LINK")"
    meter_map COM1 "$USB_LINK"
    result $? "COM1 mapped to the adapter's by-id link"
    # When Wine meets the hung-up port of an unplugged adapter, its server prints a dump of all
    # its objects (thousands of lines) on its standard error: that goes to a log of its own.
    wineserver -p > /tmp/wineserver.log 2>&1
    t=$(now)
    run_stage /tmp/usb.out 600 wine ./hostcheck.exe usb "$USB_LINK"
    result $rc "hostcheck usb ($(($(now) - t)) s)"
    for l in "$WINEPREFIX"/dosdevices/com*; do echo "Wine's ${l##*/} -> $(readlink "$l")"; done
    [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$USB_LINK" ]
    result $? "Wine's COM1 was the adapter's by-id link"

    # The same unplugs and replugs with the adapter on COM12, read by the copy named for it.
    meter_map COM12 "$USB_LINK"
    result $? "COM12 mapped to the adapter's by-id link"
    wineserver -p > /tmp/wineserver12.log 2>&1
    t=$(now)
    run_stage /tmp/usb12.out 600 wine ./hostcheck.exe usb "$USB_LINK" tivrel12.dll 12
    result $rc "hostcheck usb, tivrel12.dll on COM12 ($(($(now) - t)) s)"
    [ "$(readlink "$WINEPREFIX/dosdevices/com12")" = "$USB_LINK" ]
    result $? "Wine's COM12 was the adapter's by-id link"
    echo "the adapter's links now: $(ls /dev/serial/by-id/)"
fi
usb_stop
wineserver -k > /dev/null 2>&1
echo "win32: $passes passed, $fails failed"
[ $fails = 0 ]
