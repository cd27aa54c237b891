#!/bin/bash
# tivprobe.exe (x64) under 64-bit Wine: --check on an absent port, a silent meter and a good
# one, and on a renamed library; --scan with COM1 silent and the meter on COM2; a double click;
# the CSV and SVG of a run; a meter on COM12, the driver made for it by --make-driver (which
# never replaces a file, and says when a folder cannot be written) and by a double click;
# then in a French locale: the user's language, UTF-8 when redirected, WriteConsoleW on a
# console and the driver's own port set-up (a relay trace), Windows' own messages, and a DLL
# of the other bitness.
#
# --scan opens every COM port that Wine lists, and Wine gives a COM port to every
# /dev/ttyS* it finds (this machine's console is /dev/ttyS0). So the whole script runs in a
# private mount namespace whose /dev is a tmpfs holding only null, zero, random, urandom, tty,
# shm and a devpts instance of its own: Wine then finds no serial device but the metersim links that the
# prefix's COM1 and COM2 lead to. Each step of building that /dev is checked; the first
# failure stops the script before anything is created.
#
# Needs `make` first (dist/win64, dist/win32, dist/linux/metersim), the locales package's
# sources (localedef), and root or user namespaces. Prints
# "ok"/"FAIL" per check; exits non-zero on any failure. KEEP_TMP=1 keeps the temporary folder.
set -u
cd "$(dirname "$0")/../.."
root=$PWD

if [ -z "${TIVREL_PRIVATE_DEV:-}" ]; then
    if [ "$(id -u)" = 0 ]; then
        exec env TIVREL_PRIVATE_DEV=1 unshare --mount --propagation private "$0" "$@"
    fi
    exec env TIVREL_PRIVATE_DEV=1 unshare --user --map-root-user --mount --propagation private "$0" "$@"
fi

. tests/checks.sh "wine probe tests"

# The private /dev. The old one stays reachable under a temporary name while it is built.
old=$(mktemp -d "${TMPDIR:-/tmp}/tivrel-olddev.XXXXXX") || die "cannot make a temporary folder"
mount --rbind /dev "$old" || die "cannot keep the old /dev in reach"
mount -t tmpfs -o mode=755 tmpfs /dev || die "cannot put a tmpfs over /dev"
[ "$(stat -f -c %T /dev)" = tmpfs ] || die "/dev is not the new tmpfs"
for node in null zero random urandom tty; do
    : >"/dev/$node" || die "cannot make /dev/$node in the new /dev"
    mount --bind "$old/$node" "/dev/$node" || die "cannot bind /dev/$node"
done
mkdir /dev/shm && mount --rbind "$old/shm" /dev/shm || die "cannot bind /dev/shm"
# Pseudo-terminals of our own: a new devpts instance, its ptmx at /dev/ptmx.
mkdir /dev/pts && mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts &&
    ln -s pts/ptmx /dev/ptmx || die "cannot mount a devpts of our own"
ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/0 /dev/stdin &&
    ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr ||
    die "cannot make the /dev/fd links"
umount -l "$old" && rmdir "$old" || die "cannot let go of the old /dev"
ls /dev/ttyS* >/dev/null 2>&1 && die "a serial device is still in reach"

. scripts/wine-com.sh
. tests/wine/relay.sh
metersim=$root/dist/linux/metersim
probe=$root/dist/win64/tivprobe.exe
dll1=$root/dist/win64/tivrel1.dll
dll2=$root/dist/win64/tivrel2.dll
extra=$(sed -n 's/^#define BUILD_EXTRA_FOLDER "\(.*\)"$/\1/p' driver/build.h) # COM3-COM9
dll5=$root/dist/win64/$extra/tivrel5.dll
dll32=$root/dist/win32/tivrel1.dll
dll32_2=$root/dist/win32/tivrel2.dll
dll32_5=$root/dist/win32/$extra/tivrel5.dll
hostcheck=$root/build/win64/tools/hostcheck.exe
planted=$root/build/win64/planted/version.dll
need_built "$metersim" "$probe" "$dll1" "$dll2" "$dll5" "$dll32" "$dll32_2" "$dll32_5" "$hostcheck" \
    "$planted" "$WINE64"

checks_tmp wineprobe
prefix=$tmp/prefix
prefix12=$tmp/prefix-com12
fr_prefix=$tmp/prefix-fr
on_exit() {
    [ -n "${locked:-}" ] && umount "$locked" 2>/dev/null
    wine_prefix_stop "$prefix"
    wine_prefix_stop "$prefix12"
    wine_prefix_stop "$fr_prefix"
}

# sim PORT ARGS...: metersim for COM<PORT>, its link at $tmp/com<PORT>. Sets sim_pid.
sim() {
    sim_count=$((${sim_count:-0} + 1))
    start_sim "$tmp/com$1" "$tmp/com$1.$sim_count.sim" --duration 120 "${@:2}"
}

# probe_run NAME ARGS...: tivprobe.exe ($probe) under Wine in $tmp, in the prefix $prefix;
# output (CR LF made LF) in $tmp/NAME.out, standard error (with Wine's messages) in
# $tmp/NAME.out.err. Sets status.
probe_run() {
    local name=$1
    shift
    (cd "$tmp" && WINEPREFIX=$prefix timeout 120 "$WINE64" "$probe" "$@" </dev/null \
        >"$tmp/$name.raw" 2>"$tmp/$name.err.raw")
    status=$?
    tr -d '\r' <"$tmp/$name.raw" >"$tmp/$name.out"
    tr -d '\r' <"$tmp/$name.err.raw" >"$tmp/$name.out.err"
}

# screen NAME: what a console showed in $tmp/NAME.raw, without its spaces and Wine's cursor
# moves (Wine draws the console with them).
screen() { tr -d '\r ' <"$tmp/$1.raw" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g'; }

# in_prefix COMMAND...: COMMAND in the prefix $prefix.
in_prefix() { WINEPREFIX=$prefix "$@"; }

# double_click NAME FOLDER [WHERE=ANSWER...]: FOLDER/tivprobe.exe started as by a double
# click: no arguments and a console of its own, which Wine gives a program run on a terminal
# (script(1) makes one), in the prefix that the function named by $launch gives (in_prefix
# when unset). Each ANSWER is typed ("-" for Enter alone) at the first yes/no question shown
# after a line that matches WHERE (a pattern of what the screen shows, without spaces), once
# that question is on the screen: never ahead of it. Enter at its last line closes it. What
# it showed in $tmp/NAME.out (see screen). Sets status.
double_click() {
    local name=$1 folder=$2 pid i answered=0 where a
    local answers=("${@:3}")
    mkfifo "$tmp/$name.enter"
    (cd "$folder" && "${launch:-in_prefix}" timeout 120 script -qefc "$WINE64 tivprobe.exe" /dev/null \
        <"$tmp/$name.enter" >"$tmp/$name.raw" 2>&1) &
    pid=$!
    exec 7>"$tmp/$name.enter"
    for ((i = 0; i < 900; i++)); do
        if [ "$answered" -lt "${#answers[@]}" ]; then
            where=${answers[$answered]%=*}
            a=${answers[$answered]##*=}
            [ "$a" = - ] && a=
            if screen "$name" | sed -n "/$where/,\$p" | grep -Eq 'Typeyorn,thenEnter\[y/N\]:|Entrée\[o/N\]:'; then
                (printf '%s\r' "$a" >&7) 2>/dev/null # in a subshell: a probe gone is no SIGPIPE here
                answered=$((answered + 1))
            fi
        fi
        screen "$name" | grep -Eq 'PressEntertoclosethiswindow|AppuyezsurEntréepourfermer' && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    (printf '\r' >&7) 2>/dev/null
    exec 7>&-
    wait "$pid"
    status=$?
    screen "$name" >"$tmp/$name.out"
}

# absent NAME FILE PATTERN...: passes when no line of FILE matches any PATTERN.
absent() {
    local name=$1 file=$2 p
    shift 2
    for p in "$@"; do
        if grep -Eq -- "$p" "$file"; then
            fail "$name" "there: $p" -- "$file"
            return
        fi
    done
    pass "$name"
}

echo "== Wine tests of tivprobe.exe (prefix in $tmp, private /dev)"
wine_prefix_create "$prefix" "$tmp/com1" "$tmp/com2" || die "no Wine prefix"
WINEPREFIX=$prefix "$WINESERVER" -p >"$tmp/wineserver.log" 2>&1
cp "$dll1" "$dll2" "$tmp/"

# ---- started by a script without arguments: the usage, not the guided check of a double click.
probe_run bare
check "no arguments from a script: the usage" 1 "$status" "$tmp/bare.out.err" "^usage: tivprobe"

# ---- --check
probe_run absent --check --seconds 2 tivrel2.dll
check "--check: COM2 absent" 5 "$status" "$tmp/absent.out" "^Checking COM2, the port of tivrel2.dll" \
    "COM2 (does not exist|is not there)" "Serial ports on this computer: "

sim 1 --scenario silent
probe_run silent --check --seconds 2 tivrel1.dll
check "--check: a silent meter on COM1" 7 "$status" "$tmp/silent.out" "Nothing arrived in 2 s" \
    "its cable goes to COM1"
stop "$sim_pid"

sim 2 --interval 0.2
mkdir "$tmp/w32" && cp "$dll32" "$dll32_2" "$tmp/w32/" || die "cannot copy the 32-bit DLLs"
probe_run good --check --seconds 2 'w32\tivrel2.dll'
check "--check: the meter on COM2, a 32-bit driver: to choose in the acquisition program" 0 \
    "$status" "$tmp/good.out" "^   tivrel2\.dll: 32-bit, for the acquisition program\$" \
    "The meter's lines arrive: .* reads pH [67]\.[0-9]{2} at 2[45] °C" \
    "^choose tivrel2.dll in the acquisition program\.\$"
# A 64-bit driver: what it is said, never to be chosen, and a status of its own.
probe_run good64 --check --seconds 2 tivrel2.dll
check "--check: the meter on COM2, a 64-bit driver: the acquisition program cannot load it" 13 \
    "$status" "$tmp/good64.out" "^   tivrel2\.dll:\$" \
    "^     64-bit: the acquisition program is 32-bit and cannot load this file;\$" \
    "^     take tivrel2\.dll from tivrel-[0-9.]+-windows\.zip\$" "The meter's lines arrive" \
    "^but tivrel2\.dll is 64-bit: the acquisition program cannot load it\$"
absent "--check of a 64-bit driver: never to choose" "$tmp/good64.out" "^choose"
# Renamed, a library still names its port: in its version resource.
cp "$dll32_2" "$tmp/pilote-phmetre.dll"
probe_run renamed --check --seconds 2 pilote-phmetre.dll
check "--check: a renamed library, its port read from its version resource" 0 "$status" \
    "$tmp/renamed.out" "^Checking COM2, the port of pilote-phmetre.dll" "The meter's lines arrive"

# A meter at 9600 baud: Windows' line settings reach the pseudo-terminal as its speed. It
# starts once the probe has set the port up: a line begun before, at the pseudo-terminal's
# first settings (the meter's own), would go out clean while the probe listens at 4800.
sim 1 --interval 0.2 --baud 9600 --data 8 --parity n --watch --wait-setup
probe_run wrong --check --seconds 1 tivrel1.dll
check "--check: a meter at 9600 baud, its speed found" 8 "$status" "$tmp/wrong.out" \
    "not the meter's text" "the meter sends at 9600 baud, 8N1: set it to 4800 baud, 8N1"
stop "$sim_pid"
sim 1 --scenario silent
silent1=$sim_pid

# ---- --scan: COM1 silent, the meter on COM2.
probe_run scan --scan --seconds 2
check "--scan: the meter found on COM2, COM1 silent; its driver beside the probe is 64-bit" 13 \
    "$status" "$tmp/scan.out" "^== COM1" "^== COM2" "^  COM1 +nothing received" \
    "^meter found on COM2: use tivrel2.dll\$" "^   tivrel2\.dll:\$" \
    "^     64-bit: the acquisition program is 32-bit and cannot load this file;\$"
com_ports=$(grep -c '^== COM' "$tmp/scan.out")
check "--scan opens only the ports Wine has: COM1 and COM2" 2 "$com_ports" "$tmp/scan.out"

# ---- a double click: it listens to each port, lists the drivers beside it and in its
# COM3-COM9 folder, then gives one result: the ports without a meter in a short summary, each
# meter with its driver file. Then Enter closes it.
stop "$silent1"
cp "$probe" "$tmp/"
mkdir "$tmp/COM3-COM9" && cp "$dll5" "$tmp/COM3-COM9/"
# Beside them, a driver file whose version resource points 2 GiB past its end: listed
# without a port, and the double click goes on.
tests/wine/craft.py "$dll1" "$tmp/tivrel-faux.dll" address || die "cannot craft a DLL (address)"
# The words of a check of its own, which the double click leaves to its one result.
check_words=("^Whattodo" "^Result:" "^Résultat:" "^Quefaire" "^==")
double_click dclick "$tmp"
check "a double click beside 64-bit drivers: each port, the drivers and their bitness, one result" \
    0 "$status" "$tmp/dclick.out" \
    "^Thistivprobe\.exeanditsdriversarefor64-bitprogramsonly\.The\$" \
    "^data-acquisitionprogramisa32-bitprogram:usetivrel-[0-9.]+-windows\.zip\.\$" \
    "^ListeningtoCOM1" "^ListeningtoCOM2" "^tivrel1\.dllCOM1\$" "^tivrel2\.dllCOM2\$" \
    "^COM3-COM9.tivrel5\.dllCOM5\$" "^tivrel-faux\.dll\?\$" "^64-bit:theacquisitionprogramis32-bitandcannotloadthisfile;\$" \
    "^takeCOM3-COM9.tivrel5\.dllfromtivrel-[0-9.]+-windows\.zip\$" \
    "^Nometerontheseports:\$" "^COM1[a-z]" "^Metersfound,eachwithitsreadinganditsdriverfile:\$" \
    "^COM2pH[67]\.[0-9]{2}at2[45]°Ctivrel2\.dll\$" "^ThemeterisonCOM2\.Itsdriveristivrel2\.dll:\$" \
    "^taketivrel2\.dllfromtivrel-[0-9.]+-windows\.zip\.\$" "PressEntertoclosethiswindow"
absent "a double click beside 64-bit drivers: nothing blessed, copied or asked, no meter on COM1" \
    "$tmp/dclick.out" "${check_words[@]}" "ThemeterisonCOM1" "32-bit,fortheacquisition" \
    "Lookingfortheacquisition" "Type" "closethiswindow,"

# before NAME FILE FIRST THEN: passes when FILE has a line matching FIRST before any line
# matching THEN (and both).
before() {
    local a b
    a=$(grep -nE -m 1 -- "$3" "$2" | cut -d: -f1)
    b=$(grep -nE -m 1 -- "$4" "$2" | cut -d: -f1)
    if [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ]; then pass "$1"; else fail "$1" "$3 at ${a:-none}, $4 at ${b:-none}" -- "$2"; fi
}

# Meters on both ports (COM2's still sends), beside the host's 32-bit drivers: every meter
# listed with its reading and driver before anything else is said of one; no driver folder
# in this prefix, so what to look for.
sim 1 --interval 0.2
mkdir "$tmp/kit32" && cp "$probe" "$dll32" "$dll32_2" "$tmp/kit32/" || die "cannot make $tmp/kit32"
double_click dclick-two "$tmp/kit32"
check "a double click, meters on COM1 and COM2: both listed with reading and driver, then each" 0 \
    "$status" "$tmp/dclick-two.out" "^tivrel1\.dllCOM132-bit,fortheacquisitionprogram\$" \
    "^Metersfound,eachwithitsreadinganditsdriverfile:\$" \
    "^COM1pH[67]\.[0-9]{2}at2[45]°Ctivrel1\.dll\$" "^COM2pH[67]\.[0-9]{2}at2[45]°Ctivrel2\.dll\$" \
    "^ThemeterisonCOM1\.Itsdriveristivrel1\.dll:\$" "^32-bit,fortheacquisitionprogram\.\$" \
    "^ThemeterisonCOM2\.Itsdriveristivrel2\.dll:\$" \
    "^Nodriverfolderoftheacquisitionprogramfound\.Itisthefolder\$" \
    "^program'sshortcut,thenProperties,OpenFileLocation" "^Copytivrel1\.dllthereyourself,from\$" \
    "^\"phmètreHandylab2enCom1:\"\.\$" "^\"phmètreHandylab2enCom2:\"\.\$"
absent "a double click, meters on COM1 and COM2: no summary of ports without one, no window closed" \
    "$tmp/dclick-two.out" "${check_words[@]}" "^Nometeron" "^Nometerfound" "closethiswindow,"
before "a double click, two meters: both listed before the first one's advice" \
    "$tmp/dclick-two.out" "^COM2pH" "^ThemeterisonCOM1\."

# tivprobe.exe alone in its folder, as when it is started from inside the zip archive: told
# to extract the archive first, and the meter's driver named.
mkdir "$tmp/alone" && cp "$probe" "$tmp/alone/"
double_click dclick-alone "$tmp/alone"
check "a double click of tivprobe.exe alone: extract the archive first" 0 "$status" \
    "$tmp/dclick-alone.out" "^Nodriverisbesidetivprobe\.exe,in\$" \
    "^Itwasstartedalone,asfrominsidethezip.*Extractthewhole\$" \
    "^ThemeterisonCOM1:itsdriveristivrel1\.dll\.\$" \
    "^ThemeterisonCOM2:itsdriveristivrel2\.dll\.\$"
absent "a double click of tivprobe.exe alone: nothing said to be missing or made" \
    "$tmp/dclick-alone.out" "${check_words[@]}" "isnotbeside" "Type.*y.*n" "--make-driver"
stop_all

# ---- hostile inputs, each in a limited time and memory (2 GB of address space: enough for
# Wine, not for a 4 GB allocation).
limited() { (ulimit -v 2000000 && "$@"); }

# A port unplugged while --check listens: its own verdict; the line that came before it is
# not blessed.
sim 1 --interval 0.3 --wait-setup --drop-after 0.45
probe_run unplug --check --seconds 2 tivrel1.dll
check "--check: the port unplugged while listening" 5 "$status" "$tmp/unplug.out" \
    "^   COM1 disappeared while listening \(unplugged\?\)\.\$" \
    "^Result: the port disappeared while listening \(unplugged\?\)"
stop_all

# A relative path is the current folder's, not the program's: each folder holds a
# sub\meter.dll (a name that gives no port: the build's own is opened), the program's a COM1
# build, the current folder's a COM2 build.
mkdir -p "$tmp/exe/sub" "$tmp/cwd/sub"
cp "$probe" "$tmp/exe/" && cp "$dll1" "$tmp/exe/sub/meter.dll" && cp "$dll2" "$tmp/cwd/sub/meter.dll"
(cd "$tmp/cwd" && WINEPREFIX=$prefix timeout 120 "$WINE64" "$tmp/exe/tivprobe.exe" --check \
    --seconds 1 'sub\meter.dll' </dev/null 2>&1 | tr -d '\r' >"$tmp/relative.out")
check "a relative path: the current folder's library, not the program folder's" 0 0 \
    "$tmp/relative.out" "^Checking COM2, the port of meter\.dll\$"

# A version.dll beside the program, which Wine is told to prefer to its own: it never runs,
# whatever tivprobe does (the import list holds KnownDLLs alone; version.dll and setupapi.dll
# come from the system folder). hostcheck.exe, asking for version.dll by name, shows that the
# planted one runs when the usual search finds it.
imports=$(x86_64-w64-mingw32-objdump -p "$probe" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
expect "tivprobe.exe imports KnownDLLs alone" "ADVAPI32.dll KERNEL32.dll msvcrt.dll " "$imports"
mkdir "$tmp/planted"
cp "$probe" "$hostcheck" "$planted" "$dll1" "$tmp/planted/"
planted_run() {
    (cd "$tmp/planted" && WINEPREFIX=$prefix WINEDLLOVERRIDES="version=n,b;$WINEDLLOVERRIDES" \
        timeout 120 "$WINE64" "$@" </dev/null >>"$tmp/planted.out" 2>&1)
}
planted_run tivprobe.exe --help
planted_run tivprobe.exe --check --seconds 1 tivrel1.dll
planted_run tivprobe.exe --scan --seconds 1
planted_run tivprobe.exe --count 1 --interval 100 tivrel1.dll
[ -e "$tmp/planted/planted-dll-ran" ] &&
    fail "a version.dll beside tivprobe.exe never runs" -- "$tmp/planted.out" ||
    pass "a version.dll beside tivprobe.exe never runs (help, check, scan, polling)"
planted_run hostcheck.exe load 1 version.dll
[ -e "$tmp/planted/planted-dll-ran" ] && pass "the planted version.dll runs when searched for by name" ||
    fail "the planted version.dll runs when searched for by name" -- "$tmp/planted.out"

# Crafted DLLs: version resources whose sizes and lengths lie are not trusted (the port then
# comes from the file name), nor one whose data lies outside the file (checked before the
# system reads it); texts that are null pointers are said, and the polls go on; a PE header of
# another processor is named as such.
for kind in size range length address notext machine; do
    mkdir "$tmp/$kind" && tests/wine/craft.py "$dll1" "$tmp/$kind/tivrel2.dll" "$kind" ||
        die "cannot craft a DLL ($kind)"
done
cp "$tmp/address/tivrel2.dll" "$tmp/address/pilote.dll"
while IFS='|' read -r name kind args want patterns; do
    [ -z "$name" ] && continue
    read -r -a argv <<<"$args"
    IFS=';' read -r -a pats <<<"${patterns//;;/;}"
    (cd "$tmp/$kind" && limited env WINEPREFIX=$prefix timeout 120 "$WINE64" "$probe" "${argv[@]}" \
        </dev/null >"$tmp/crafted.raw" 2>&1)
    status=$?
    tr -d '\r' <"$tmp/crafted.raw" >"$tmp/crafted.out"
    check "$name" "$want" "$status" "$tmp/crafted.out" "${pats[@]}"
done <<EOF
a version resource said to be 2 GiB long|size|--check --seconds 1 tivrel2.dll|5|^Checking COM2, the port of tivrel2\.dll\$
a Translation table said to run past the block|range|--check --seconds 1 tivrel2.dll|5|^Checking COM2, the port of tivrel2\.dll\$
a PortName said to be 65535 characters long|length|--check --seconds 1 tivrel2.dll|5|^Checking COM2, the port of tivrel2\.dll\$
a version resource 2 GiB outside the file, for a name that gives no port|address|--check --seconds 1 pilote.dll|2|^tivprobe: pilote\.dll does not name its port:\$
stdtitre and stdnea returning a null pointer: said, and the polls go on|notext|--count 2 --interval 200 tivrel2.dll|0|^tivprobe: tivrel2\.dll: stdtitre returns no text \(a null pointer\)\.\$;;^tivprobe: tivrel2\.dll: stdnea returns no text;;^titre +\$;;^  DLL pour phmètre;;^ +2 +[0-9.]+ s   
a DLL for another processor|machine|--count 1 tivrel2.dll|2|^tivprobe: tivrel2\.dll is a driver for another kind of processor\$;;^\(PE machine 0xAA64\)
EOF

# Libraries and outputs that are not files, and outputs named as devices: refused before
# anything is opened (COM1's metersim sees nothing written).
sim 1 --scenario silent --watch
mkfifo "$tmp/fifo.dll"
mkdir -p "$tmp/dossier.dll"
while IFS='|' read -r name args want patterns; do
    [ -z "$name" ] && continue
    read -r -a argv <<<"$args"
    IFS=';' read -r -a pats <<<"${patterns//;;/;}"
    probe_run refused "${argv[@]}"
    check "$name" "$want" "$status" "$tmp/refused.out.err" "${pats[@]}"
done <<EOF
a pipe for the library, without waiting on it|--check fifo.dll|2|^tivprobe: cannot read fifo\.dll:\$;;^not a regular file: it is a pipe\$
COM1 for the library|COM1|2|^COM1 names the Windows device COM1, not a file\$
a folder for the library|--check dossier.dll|2|^not a regular file: it is a folder\$
COM1.csv for the CSV file|--count 1 --csv COM1.csv tivrel2.dll|1|^tivprobe: cannot write COM1\.csv:\$;;^COM1\.csv names the Windows device COM1, not a file\$
com1.csv appended to|--count 1 --append --csv com1.csv tivrel2.dll|1|^com1\.csv names the Windows device COM1, not a file\$
nul.csv for the CSV file|--count 1 --csv nul.csv tivrel2.dll|1|^nul\.csv names the Windows device NUL, not a file\$
CON for the chart|--count 1 --svg CON tivrel2.dll|1|^CON names the Windows device CON, not a file\$
--check of a COM3-COM9 library from the archive's folder|--check tivrel5.dll|2|^give COM3-COM9\\\\tivrel5\.dll\$
an option written /check|/check tivrel1.dll|1|^tivprobe: /check is not a file; options begin with two dashes: --check\$
EOF
stop_all
if grep -q "^received" "$tmp"/com1.*.sim; then
    fail "nothing written to COM1 by the refused outputs" -- "$tmp"/com1.*.sim
else
    pass "nothing written to COM1 by the refused outputs"
fi
[ -e "$tmp/COM1.csv" ] || [ -e "$tmp/nul.csv" ] && fail "no file made for a device name" ||
    pass "no file made for a device name"

# ---- polling: CSV and SVG of a run; a library named bare, from the current folder.
sim 1 --scenario lines --line 'pH  7.01   25.0 C' --line 'pH  7.35   24.0 C' --interval 0.1
probe_run poll --interval 300 --count 3 --csv run.csv --svg run.svg tivrel1.dll
check "polling writes its readings in fixed decimals" 0 "$status" "$tmp/poll.out" \
    "^ +3 +[0-9.]+ s   7\.(01|35) pH +2[45] °C\$"
check "the CSV file: header and one row per poll" 0 "$status" "$tmp/run.csv" \
    "^time,seconds,channel 0,label 0,channel 1,label 1"$'\r'"\$" \
    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8},0\.[0-9]{3},7\.(01|35),pH,2[45],T\(°C\)"$'\r'"\$"
check "the CSV file has 3 rows" 4 "$(grep -c . "$tmp/run.csv")" "$tmp/run.csv"
if python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' "$tmp/run.svg" 2>"$tmp/svg.err"; then
    check "the SVG file: well-formed, titled, three polls" 0 0 "$tmp/run.svg" \
        "<title>phmètre Handylab2 en Com1:</title>" "polls: 3<" "<path class=\"curve-pH\" d=\"M"
else
    fail "the SVG file is well-formed" -- "$tmp/svg.err" "$tmp/run.svg"
fi
probe_run fr --interval 300 --count 2 --csv - --fr tivrel1.dll
check "French CSV on standard output" 0 "$status" "$tmp/fr.out" \
    ";0,[0-9]{3};7,(01|35);pH;2[45];T\(°C\)\$"
probe_run help --help
check "the Windows help names .dll libraries, never .so" 0 "$status" "$tmp/help.out" \
    "tivrel1\.dll to tivrel9\.dll"
if grep -q '\.so' "$tmp/help.out"; then fail "the Windows help says nothing of .so" -- "$tmp/help.out"; fi
if grep -q '^  4  ' "$tmp/help.out"; then
    fail "the Windows help lists no Linux-only exit status" -- "$tmp/help.out"
else
    pass "the Windows help lists no Linux-only exit status"
fi
stop_all
wine_prefix_stop "$prefix"

# ---- a meter on COM12, as a USB adapter comes up after a few others: a prefix of its own
# whose ports COM1 to COM12 are named (Wine would give a port left out a device of its own
# choosing); only COM12 has a meter. tivprobe.exe in a folder of its own with the host's
# tivrel1.dll (32-bit) and a copy of it named tivrel12.dll.dll, as a file renamed while Windows
# hides extensions. The acquisition program's driver folders: four under Program Files (x86)
# that this user can write, one of them holding a link to itself; one under Program Files on
# a read-only file system (which root cannot write either; mounted over Program Files, as a
# folder that is a mount point is a junction to Windows, and never walked into); and one in
# the Windows folder, which is never searched.
prefix=$prefix12
wine_prefix_create_ports "$prefix" "" "$tmp"/com{1..12} || die "no Wine prefix with COM12"
WINEPREFIX=$prefix "$WINESERVER" -p >"$tmp/wineserver-com12.log" 2>&1
kit=$tmp/kit
mkdir "$kit" && cp "$probe" "$dll32" "$kit/" && cp "$dll32" "$kit/tivrel12.dll.dll" ||
    die "cannot make $kit"
programs="$prefix/drive_c/Program Files (x86)"
for f in "Acq/drivers" "Bcq" "Ccq" "Loop"; do
    mkdir -p "$programs/$f" && cp "$dll32" "$programs/$f/" || die "cannot make $programs/$f"
done
ln -s ../Loop "$programs/Loop/again" || die "cannot make a link loop"
mkdir -p "$prefix/drive_c/windows/Acq" && cp "$dll32" "$prefix/drive_c/windows/Acq/" ||
    die "cannot put a driver in the Windows folder"
locked="$prefix/drive_c/Program Files"
mount -t tmpfs -o size=1m tmpfs "$locked" && mkdir "$locked/Locked" &&
    cp "$dll32" "$locked/Locked/" && mount -o remount,ro "$locked" ||
    die "cannot make a read-only driver folder"
probe=$kit/tivprobe.exe
sim 12 --interval 0.2

# --find-folder: the driver folders under Program Files (x86), each with its driver's bitness
# and whether it can be written; never the Windows folder's, never through the link.
probe_run find --find-folder
check "--find-folder: the driver folders found, writable or protected" 0 "$status" \
    "$tmp/find.out" "^   C:\\\\Program Files \\(x86\\)\\\\Acq\\\\drivers\$" \
    "^   C:\\\\Program Files \\(x86\\)\\\\Bcq\$" "^   C:\\\\Program Files \\(x86\\)\\\\Loop\$" \
    "^   tivrel1\\.dll: 32-bit, for the acquisition program\$" "^   You can write in it\\.\$" \
    "^   C:\\\\Program Files\\\\Locked\$" \
    "^   Protected: writing in it needs administrator rights\\.\$"
absent "--find-folder: never the Windows folder, never through a link" \
    "$tmp/find.out" "windows.Acq" "Loop.again"
expect "--find-folder: each folder once" 5 "$(grep -c '^   C:' "$tmp/find.out")" "$tmp/find.out"

# The hidden extension: tivrel12.dll asked for, tivrel12.dll.dll there.
probe_run hidden --check 'kit\tivrel12.dll'
check "--check of a missing tivrel12.dll beside tivrel12.dll.dll: rename it" 2 "$status" \
    "$tmp/hidden.out.err" "^tivprobe: cannot read kit.tivrel12\\.dll:\$" \
    "^Windows hides the extension: this file is named tivrel12\\.dll\\.dll;\$" \
    "^rename it tivrel12\\.dll\$"

# --make-driver: the file made into the folder named, a copy of tivrel1.dll, then checked.
mkdir "$tmp/made"
probe_run make --make-driver COM12 made
check "--make-driver COM12: tivrel12.dll made, checked, and where it is said" 0 "$status" \
    "$tmp/make.out" "^Made the driver for COM12, a copy of tivrel1\.dll under the name that\$" \
    "^   [A-Z]:.*\\\\made\\\\tivrel12\.dll\$" "^Checking COM12, the port of tivrel12\.dll\$" \
    "The meter's lines arrive" "^The driver for COM12 is tivrel12\.dll, in\$" \
    "^What to do next: copy tivrel12\.dll into the acquisition program's driver\$"
cmp -s "$dll32" "$tmp/made/tivrel12.dll" && pass "--make-driver: the file is tivrel1.dll, byte for byte" ||
    fail "--make-driver: the file is tivrel1.dll, byte for byte" -- "$tmp/make.out"

# Never over another file: one of the user's own is kept as it was.
mkdir "$tmp/mine" && echo "my own file" >"$tmp/mine/tivrel12.dll"
probe_run make-exists --make-driver COM12 mine
check "--make-driver never replaces a file" 12 "$status" "$tmp/make-exists.out.err" \
    "^tivprobe: .*\\\\mine\\\\tivrel12\.dll" "^exists already: it is kept as it is, not replaced\."
expect "--make-driver: the file there is untouched" "my own file" "$(cat "$tmp/mine/tivrel12.dll")"

# A folder that cannot be written: a read-only file system, which root cannot write either.
mkdir "$tmp/ro" && mount -t tmpfs -o ro,size=64k tmpfs "$tmp/ro" || die "cannot mount a read-only folder"
probe_run make-ro --make-driver COM12 ro
check "--make-driver into a folder that cannot be written: said, with a command for another" 12 \
    "$status" "$tmp/make-ro.out.err" "^tivprobe: cannot make" \
    "^This folder cannot be written: an archive opened without extracting it," \
    "^   tivprobe --make-driver COM12 [^ ]" "^[A-Z]:.*tivprobe\.exe --make-driver COM12 [^ ]"
[ -z "$(ls -A "$tmp/ro")" ] && pass "--make-driver leaves nothing in a folder it cannot write" ||
    fail "--make-driver leaves nothing in a folder it cannot write" "$(ls -A "$tmp/ro")"
umount "$tmp/ro"

# A meter on COM12 for what follows, whatever time the steps above took.
stop_all
sim 12 --interval 0.2

# An empty FOLDER is refused; a bare drive is that drive's current folder (here Z:, the drive
# of the current folder), never its root.
probe_run make-empty --make-driver COM12 ""
check "--make-driver COM12 \"\": refused" 1 "$status" "$tmp/make-empty.out.err" \
    "^tivprobe: the folder after --make-driver is empty"
mkdir "$tmp/bare"
(cd "$tmp/bare" && WINEPREFIX=$prefix timeout 120 "$WINE64" "$probe" --make-driver COM12 Z: \
    --seconds 2 </dev/null >"$tmp/make-drive.raw" 2>&1)
status=$?
tr -d '\r' <"$tmp/make-drive.raw" >"$tmp/make-drive.out"
check "--make-driver COM12 Z:: made in the drive's current folder" 0 "$status" "$tmp/make-drive.out" \
    "^   Z:.*\\\\bare\\\\tivrel12\.dll\$"
cmp -s "$dll32" "$tmp/bare/tivrel12.dll" && pass "--make-driver COM12 Z:: the file in the current folder" ||
    fail "--make-driver COM12 Z:: the file in the current folder" -- "$tmp/make-drive.out"
[ -e /tivrel12.dll ] && fail "--make-driver: nothing made at the root of a drive" ||
    pass "--make-driver: nothing made at the root of a drive"

# A name with a trailing dot or space, which Windows drops when it opens the file: the port
# is the one of the name Windows opens, as the loaded library's own is.
# The host's 32-bit driver to check; the 64-bit one to poll, which this 64-bit probe can load.
mkdir "$tmp/n" "$tmp/n64" && cp "$dll32" "$tmp/n/tivrel12.dll" && cp "$dll1" "$tmp/n64/tivrel12.dll"
probe_run dot --check --seconds 2 'n\tivrel12.dll.'
check "--check of a name with a trailing dot: COM12, which the library opens" 0 "$status" \
    "$tmp/dot.out" "^Checking COM12, the port of tivrel12\.dll\.\$" "The meter's lines arrive"
probe_run space --check --seconds 2 'n\tivrel12.dll '
check "--check of a name with a trailing space: COM12, which the library opens" 0 "$status" \
    "$tmp/space.out" "^Checking COM12, the port of tivrel12\.dll \$" "The meter's lines arrive"
probe_run dot-poll --count 4 --interval 500 'n64\tivrel12.dll.'
check "polling a name with a trailing dot: the library's COM12 read" 0 "$status" "$tmp/dot-poll.out" \
    "^titre +phmètre Handylab2 en Com12:\$" "^ +4 +[0-9.]+ s   [0-9.]+ pH"

# A double click: the meter found on COM12, which no driver beside tivprobe.exe opens (the
# renamed copy opens COM1, and says to rename it); the answer n leaves the command, the answer
# y makes tivrel12.dll beside it, then offers to copy it into each driver folder that can be
# written (y: copied, n and Enter: not), and gives for the protected one the file, the
# command and who can run it.
double_click dclick-no "$kit" "Maketivrel12=n"
check "a double click, the meter on COM12 without its driver: the file named, and the command" 0 \
    "$status" "$tmp/dclick-no.out" "^ListeningtoCOM12\.\.\.\$" \
    "^tivrel12.dll.dllCOM132-bit,fortheacquisitionprogram\$" \
    "^Windowshidestheextension:thisfileisnamedtivrel12\.dll\.dll;\$" "^renameittivrel12\.dll\$" \
    "^COM12pH[67]\.[0-9]{2}at2[45]°Ctivrel12\.dll,tobemade\$" \
    "ThemeterisonCOM12,andnodriverbesidetivprobe.exeopensit." \
    "ThedriverforCOM12istivrel12.dll:" "^tivprobe--make-driverCOM12\$" \
    "Theotherway:givetheadapter"
[ ! -e "$kit/tivrel12.dll" ] && pass "a double click answered n makes nothing" ||
    fail "a double click answered n makes nothing"
double_click dclick-yes "$kit" "Maketivrel12=y" "Acq.drivers\$=y" "Bcq\$=n" "Ccq\$=-" \
    "Loop\$=n"
check "a double click, the meter on COM12, answered y: tivrel12.dll made, copied on y" 0 \
    "$status" "$tmp/dclick-yes.out" "MadethedriverforCOM12" "^CheckingCOM12,theportoftivrel12.dll\$" \
    "^Lookingfortheacquisitionprogram'sdriverfolder" \
    "^C:.ProgramFiles\(x86\).Acq.drivers\$" "^Copytivrel12\.dlltherenow\?Typeyorn,thenEnter\[y/N\]:" \
    "^Copied:C:.ProgramFiles\(x86\).Acq.drivers.tivrel12\.dll\$" \
    "^\"phmètreHandylab2enCom12:\"\.\$" \
    "^Protected:writinginitneedsadministratorrights,once\.Givethe\$"
# The command for the protected folder, whatever the console's width made of its line.
case "$(tr -d '\n' <"$tmp/dclick-yes.out")" in
*'copy"'?':'*'kit'?'tivrel12.dll""C:'?'ProgramFiles'?'Locked"'*)
    pass "a double click: the copy command for the protected folder" ;;
*) fail "a double click: the copy command for the protected folder" -- "$tmp/dclick-yes.out" ;;
esac
for f in "Acq/drivers" "Bcq" "Ccq"; do
    [ "$f" = "Acq/drivers" ] && want=there || want=absent
    [ -e "$programs/$f/tivrel12.dll" ] && got=there || got=absent
    expect "a double click: tivrel12.dll in $f on y, not on n or Enter" "$want" "$got"
done
cmp -s "$dll32" "$programs/Acq/drivers/tivrel12.dll" &&
    pass "a double click answered y: the 32-bit driver copied, byte for byte" ||
    fail "a double click answered y: the 32-bit driver copied, byte for byte" -- "$tmp/dclick-yes.out"
absent "a double click: nothing in the Windows folder offered, no window closed before Enter" \
    "$tmp/dclick-yes.out" "windows.Acq" "closethiswindow,"
# The next double click finds tivrel12.dll beside tivprobe.exe: a file of that name that the
# user put in the driver folder meanwhile is kept on y.
echo "my own file" >"$programs/Acq/drivers/tivrel12.dll"
double_click dclick-again "$kit" "Acq.drivers\$=y" "Bcq\$=n" "Ccq\$=n" "Loop\$=n"
check "a double click, tivrel12.dll there already: kept, not replaced" 0 "$status" \
    "$tmp/dclick-again.out" "^ThemeterisonCOM12\.Itsdriveristivrel12\.dll:\$" \
    "exists.*already:itiskeptasitis,notreplaced\."
expect "a double click: the user's tivrel12.dll in the driver folder is untouched" "my own file" \
    "$(cat "$programs/Acq/drivers/tivrel12.dll")"

cmp -s "$dll32" "$kit/tivrel12.dll" && pass "a double click answered y: tivrel12.dll beside tivprobe.exe" ||
    fail "a double click answered y: tivrel12.dll beside tivprobe.exe" -- "$tmp/dclick-yes.out"

# Answered y where the file cannot be made (a read-only folder): said, and a status that says
# so when the window closes.
stop_all
sim 12 --interval 0.2
mkdir "$tmp/rokit" && mount -t tmpfs -o size=16m tmpfs "$tmp/rokit" &&
    cp "$probe" "$dll32" "$tmp/rokit/" && mount -o remount,ro "$tmp/rokit" ||
    die "cannot make a read-only folder holding tivprobe.exe"
double_click dclick-ro "$tmp/rokit" "Maketivrel12=y"
check "a double click answered y in a folder that cannot be written: said, status 12" 12 \
    "$status" "$tmp/dclick-ro.out" "cannotmake" "Thisfoldercannotbewritten"
umount "$tmp/rokit"
stop_all
wine_prefix_stop "$prefix"
umount "$locked"
probe=$root/dist/win64/tivprobe.exe

# ---- French: a prefix whose user has a French locale (made here: the machine may have only
# the C locales). Wine takes the user's language from it.
mkdir -p "$tmp/locale"
localedef -i fr_FR -f UTF-8 "$tmp/locale/fr_FR.UTF-8" >"$tmp/localedef.log" 2>&1 ||
    [ -f "$tmp/locale/fr_FR.UTF-8/LC_MESSAGES/SYS_LC_MESSAGES" ] || die "localedef failed: $(cat "$tmp/localedef.log")"
french() { LOCPATH=$tmp/locale LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 WINEPREFIX=$fr_prefix "$@"; }
# Relay traces of the calls tivprobe.exe makes, and of no other module's.
french wine_prefix_create "$fr_prefix" "$tmp/com1" "$tmp/com2" "tivprobe" || die "no French Wine prefix"
french "$WINESERVER" -p >"$tmp/wineserver-fr.log" 2>&1
mkdir -p "$tmp/w32" && cp "$dll32" "$tmp/w32/" && echo "pas un pilote" >"$tmp/faux.dll"

# fr_run NAME ARGS...: probe_run in the French prefix; standard error as it came in
# NAME.err.raw, and without its CRs in NAME.out.err.
fr_run() {
    local name=$1
    shift
    (cd "$tmp" && french timeout 120 "$WINE64" "$probe" "$@" </dev/null \
        >"$tmp/$name.raw" 2>"$tmp/$name.err.raw")
    status=$?
    tr -d '\r' <"$tmp/$name.raw" >"$tmp/$name.out"
    tr -d '\r' <"$tmp/$name.err.raw" >"$tmp/$name.out.err"
}
# utf8 FILE CHECK: FILE, a redirected output, is UTF-8 text with no byte order mark.
utf8() {
    python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); d.decode("utf-8"); sys.exit(d.startswith(b"\xef\xbb\xbf"))' \
        "$tmp/$1" 2>"$tmp/$1.utf8" && pass "$2" || fail "$2" -- "$tmp/$1.utf8" "$tmp/$1"
}

sim 2 --interval 0.2
fr_run fr-check --check --seconds 2 w32/tivrel2.dll
check "French user: --check speaks French" 0 "$status" "$tmp/fr-check.out" \
    "^Vérification de COM2, le port de tivrel2\.dll\$" \
    "^   Les lignes du phmètre arrivent : .*" "pH [67],[0-9]{2} à 2[45] °C\.\$" \
    "^   tivrel2\.dll : 32 bits, pour le logiciel d'acquisition\$" \
    "^Résultat : le phmètre est sur COM2 et ses lignes se lisent bien :\$" \
    "^choisissez tivrel2\.dll dans le logiciel d'acquisition\.\$"
utf8 fr-check.raw "French user, output redirected: UTF-8 bytes, no byte order mark"
fr_run fr-en --lang en --check --seconds 2 w32/tivrel2.dll
check "French user, --lang en: English" 0 "$status" "$tmp/fr-en.out" "^Checking COM2, the port of tivrel2\.dll\$"

# On a console (script(1) gives Wine one): the text goes through WriteConsoleW, and the
# console's code page is left alone. Wine writes the console in the locale's UTF-8.
(cd "$tmp" && french env WINEDEBUG=+relay timeout 120 script -qefc \
    "$WINE64 tivprobe.exe --check --seconds 2 w32/tivrel2.dll 2>$tmp/relay.log" /dev/null \
    </dev/null >"$tmp/console.raw" 2>&1)
status=$?
tr -d '\r ' <"$tmp/console.raw" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' >"$tmp/console.out"
check "French on a console: the accents shown" 0 "$status" "$tmp/console.out" \
    "VérificationdeCOM2,leportdetivrel2\.dll" "Résultat:lephmètreestsurCOM2"
check "French on a console: WriteConsoleW in the relay trace" 0 0 "$tmp/relay.log" \
    "Call [A-Za-z0-9]+\.WriteConsoleW\("
if grep -q 'SetConsoleOutputCP\|SetConsoleCP' "$tmp/relay.log"; then
    fail "French on a console: the console's code pages are left alone" -- "$tmp/relay.log"
else
    pass "French on a console: the console's code pages are left alone"
fi
# The check opens the port as the driver does: its six calls, in its order, with its arguments.
# The trace has the calls of the system's own modules too, and of every thread: those of the
# check are the ones of the thread that opens the port that return into tivprobe.exe's image.
read -r base size < <(x86_64-w64-mingw32-objdump -p "$probe" |
    awk '/^ImageBase/ { base = $2 } /^SizeOfImage/ { size = $2 } END { print base, size }')
thread=$(grep -m 1 -E '^[0-9a-f]+:Call KERNEL32\.CreateFileA\([0-9a-f]+ "Com2:"' "$tmp/relay.log" | cut -d: -f1)
grep "^${thread:-none}:" "$tmp/relay.log" >"$tmp/relay.check"
relay_calls "$tmp/relay.check" "$((16#$base))" "$((16#$base + 16#$size))" >"$tmp/relay.calls"
handle=$(sed -n 's/^CreateFileA = //p' "$tmp/relay.calls" | head -n 1)
expect "--check opens COM2 with the driver's calls, in its order" "$(setup_want "Com2:")" \
    "$(open_calls "$handle" <"$tmp/relay.calls")" "$tmp/relay.calls"
stop_all

# Windows' own messages in the user's language, in UTF-8, their inserts filled.
fr_run absent absent.dll
check "a missing library: Windows' own message, in French" 2 "$status" "$tmp/absent.out.err" \
    "^tivprobe : impossible de lire absent\.dll :\$" "^erreur 2 : .*introuvable\$"
fr_run device --count 1 --csv nul.csv tivrel2.dll
check "a device name for the CSV file, in French" 1 "$status" "$tmp/device.out.err" \
    "^nul\.csv désigne le périphérique NUL de Windows, pas un fichier\$"
utf8 device.err.raw "French on standard error: UTF-8 too"
fr_run fake faux.dll
check "a text file for a library: error 193, its insert filled" 2 "$status" "$tmp/fake.out.err" \
    "^erreur 193 : .*faux\.dll"
if grep -q '%[0-9]' "$tmp/fake.out.err"; then fail "no %1 left in Windows' message" -- "$tmp/fake.out.err"; else pass "no %1 left in Windows' message"; fi
fr_run bitness w32/tivrel1.dll
check "a 32-bit DLL for the 64-bit probe: what it is for, and the archive to take" 2 "$status" \
    "$tmp/bitness.out.err" "^tivprobe : w32/tivrel1\.dll : 32 bits, pour le logiciel d'acquisition\.\$" \
    "^Ce tivprobe\.exe est en 64 bits et ne peut pas le charger : prenez le\$" \
    "^tivprobe\.exe de tivrel-[0-9.]+-windows\.zip\$"
# A double click in French: meters on both ports, then tivprobe.exe alone in its folder.
mkdir -p "$tmp/fr-kit" "$tmp/fr-alone"
cp "$probe" "$dll32" "$dll32_2" "$tmp/fr-kit/" && cp "$probe" "$tmp/fr-alone/" &&
    cp "$dll32" "$tmp/fr-kit/tivrel12.dll.dll" || die "cannot make the French kits"
sim 1 --interval 0.2
sim 2 --interval 0.2
launch=french double_click fr-dclick-two "$tmp/fr-kit"
check "French double click, meters on COM1 and COM2: both listed, then each with its driver" 0 \
    "$status" "$tmp/fr-dclick-two.out" "^ÉcoutedeCOM1" "^ÉcoutedeCOM2" \
    "^tivrel1\.dllCOM132bits,pourlelogicield'acquisition\$" \
    "^Windowsmasquel'extension:cefichiers'appelletivrel12\.dll\.dll;\$" \
    "^renommez-letivrel12\.dll\$" \
    "^Phmètrestrouvés,chacunavecsamesureetsonfichierpilote:\$" \
    "^COM1pH[67],[0-9]{2}à2[45]°Ctivrel1\.dll\$" "^COM2pH[67],[0-9]{2}à2[45]°Ctivrel2\.dll\$" \
    "^LephmètreestsurCOM1\.Sonpiloteesttivrel1\.dll:\$" \
    "^32bits,pourlelogicield'acquisition\.\$" "^LephmètreestsurCOM2\.Sonpiloteesttivrel2\.dll:\$" \
    "^Aucundossierdespilotesdulogicield'acquisitiontrouvé" "^«phmètreHandylab2enCom2:»\.\$" \
    "AppuyezsurEntréepourfermercettefenêtre"
absent "French double click, meters on both ports: one result, no summary of other ports" \
    "$tmp/fr-dclick-two.out" "${check_words[@]}" "^Pasdephmètre" "^Aucunphmètre" "fermezcette"
before "French double click, two meters: both listed before the first one's advice" \
    "$tmp/fr-dclick-two.out" "^COM2pH" "^LephmètreestsurCOM1\."
# --check of tivrel12.dll while tivrel12.dll.dll is there, in French.
fr_run fr-hidden --check fr-kit/tivrel12.dll
check "French --check of a missing tivrel12.dll beside tivrel12.dll.dll: rename it" 2 "$status" \
    "$tmp/fr-hidden.out.err" "^Windows masque l'extension : ce fichier s'appelle tivrel12\.dll\.dll ;\$" \
    "^renommez-le tivrel12\.dll\$"
launch=french double_click fr-dclick-alone "$tmp/fr-alone"
check "French double click of tivprobe.exe alone: extract the archive first" 0 "$status" \
    "$tmp/fr-dclick-alone.out" "^Aucunpiloten'estàcôtédetivprobe\.exe,dans\$" \
    "l'archivezip\.Extrayez\$" "^d'abordtoutel'archive" \
    "^LephmètreestsurCOM1:sonpiloteesttivrel1\.dll\.\$" \
    "^LephmètreestsurCOM2:sonpiloteesttivrel2\.dll\.\$"
absent "French double click of tivprobe.exe alone: nothing said to be missing or made" \
    "$tmp/fr-dclick-alone.out" "${check_words[@]}" "n'estpasàcôté" "Tapezo" "--make-driver"
stop_all

fr_run fr-help --help
check "French help" 0 "$status" "$tmp/fr-help.out" "^utilisation : tivprobe \[options\] PILOTE\$" \
    "tivrel1\.dll à tivrel9\.dll"

checks_done "Wine tests of tivprobe.exe"
