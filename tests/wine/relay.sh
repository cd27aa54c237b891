# Sourced by the Wine tests: the calls a module made, read from Wine's relay trace
# (WINEDEBUG=+relay), and the set-up of a serial port that the driver makes, in its order.

# relay_calls FILE [LO HI]: the calls in the relay trace FILE, each line "NAME(ARGS)" for a
# call and "NAME = RETVAL" for a return, after the time in milliseconds when the trace has
# times (WINEDEBUG=+timestamp). With LO and HI (addresses), only the calls that return into
# that range: one module's, when the trace has several.
relay_calls() {
    local lo=0 hi=0 all=yes
    if [ $# -ge 3 ]; then
        lo=$(printf '%016x' "$2")
        hi=$(printf '%016x' "$3")
        all=no
    fi
    awk -v lo="$lo" -v hi="$hi" -v all="$all" '
        function pad(x) { return substr("0000000000000000", 1, 16 - length(x)) x }
        / ret=[0-9a-f]+$/ {
            ret = pad(substr($NF, 5))
            if (all != "yes" && (ret < lo || ret >= hi)) next
            line = $0
            stamp = ""
            if (match(line, /^ *[0-9]+\.[0-9]+:/)) {
                split(substr(line, 1, RLENGTH - 1), t, ".")
                stamp = (t[1] * 1000 + t[2]) " "
                line = substr(line, RLENGTH + 1)
            }
            sub(/^[0-9a-f]+:/, "", line)
            sub(/ ret=[0-9a-f]+$/, "", line)
            if (sub(/^Call [A-Za-z0-9_]+\./, "", line)) print stamp line
            else if (sub(/^Ret  [A-Za-z0-9_]+\./, "", line)) { sub(/\(\) retval=/, " = ", line); print stamp line }
        }' "$1"
}

# setup_calls HANDLE: the set-up calls of a trace without times (standard input), as the want
# strings below write them, on one line.
# The relay shows each argument's whole 64-bit slot, and a DWORD passed on the stack fills only
# its low half: CreateFileA's arguments are DWORDs, or null here, so their low 32 bits are compared.
setup_calls() {
    sed -E -e 's/^CreateFileA\([0-9a-f]+ /CreateFileA(/' \
        -e '/^CreateFileA/{s/,[0-9a-f]*([0-9a-f]{8})/,\1/g}' \
        -e 's/^BuildCommDCBA\([0-9a-f]+ ("[^"]*"),[0-9a-f]+\)/BuildCommDCBA(\1,DCB)/' \
        -e "s/\($1,/(HANDLE,/" -e 's/^(GetCommState|SetCommState|SetCommTimeouts)\(HANDLE,[0-9a-f]+\)/\1(HANDLE,ptr)/' |
        tr '\n' ' '
}
# The set-up of the port opened by NAME, as the trace shows it ("Com1:", or "\\\\.\\COM12"
# for \\.\COM12), in order.
setup_want() {
    echo -n "CreateFileA(\"$1\",c0000000,00000000,00000000,00000003,00000080,00000000) "
    echo -n "SetupComm(HANDLE,00000100,00000100) GetCommState(HANDLE,ptr) "
    echo -n "BuildCommDCBA(\"baud=4800 parity=n data=8 stop=1\",DCB) SetCommState(HANDLE,ptr) "
    echo -n "SetCommTimeouts(HANDLE,ptr) "
}
# open_calls HANDLE: the set-up calls of a trace (standard input, as relay_calls gives it),
# from its first open on: the six calls that follow it, but for the clock's.
open_calls() { sed -n '/^CreateFileA(/,$p' | grep -v ' = ' | grep -v '^GetTickCount(' | head -n 6 | setup_calls "$1"; }
