#!/bin/sh
# Checks the built Windows DLLs and Linux libraries (tivrel1 to tivrel9) from the files themselves:
#  - the win32 DLLs are PE32 i386; every DLL imports from KERNEL32.dll alone (no C runtime) and
#    is at most 16 KiB;
#  - the win32 DLLs are Pentium (i586) code: no CMOV, FCMOV, FCOMI/FUCOMI, multi-byte NOP, MMX or
#    SSE anywhere in the disassembly;
#  - the win32 DLLs load on Windows 95 and NT 4.0: header version fields at most 4.0, no TLS
#    directory (not set up for a DLL loaded at run time before Vista), and only KERNEL32
#    functions that Windows 95 and NT 3.1 have;
#  - no code writes the x87 control word or MXCSR, resets the x87 unit or clears the host's
#    exception flags;
#  - each library exports exactly the names and ordinals of driver/exports.txt, each export at an
#    address of its own;
#  - every export that polls the port makes the port query from its own frame, with no other
#    library frame above it (scripts/poll-frames.py follows the calls in the disassembly);
#  - tivprobe.exe (win32 and win64) imports from KnownDLLs alone, which Windows loads from its
#    own folder whatever lies beside the program (version.dll and setupapi.dll it loads itself,
#    by their full path), and carries a manifest that runs it as the user who started it, in
#    the form Windows XP reads.
set -u
cd "$(dirname "$0")/.."
# DIST=folder checks another copy of dist/ (the checks' own tests use it).
dist=${DIST:-dist}
status=0
fail() { echo "check-dlls: $*" >&2; status=1; }

# "name ordinal" lines, sorted, from the export list.
expected=$(grep -E '^[a-z]' driver/exports.txt | awk '{print $1, $2}' | sort)
count=$(echo "$expected" | wc -l)
[ "$(echo "$expected" | awk '{print $1}' | sort -u | wc -l)" -eq "$count" ] ||
    fail "driver/exports.txt: a name is listed twice"
[ "$(echo "$expected" | awk '{print $2}' | sort -n | uniq | tr '\n' ' ')" = "$(seq 1 "$count" | tr '\n' ' ')" ] ||
    fail "driver/exports.txt: ordinals are not exactly 1 to $count"

# x87/SSE state changes no export may make.
forbidden='fldcw|fninit|finit|fnclex|fclex|fldenv|fnsave|fsave|frstor|fxrstor|xrstor|ldmxcsr'

# Instructions a Pentium (i586) lacks, as objdump writes them: P6 conditional moves and
# comparisons, the multi-byte NOP (0F 1F), and any MMX or SSE register.
not_i586='\s(cmov[a-z]*|fcmov[a-z]*|fu?comip?|nop[lw])\s|%x?mm[0-9]'

# KERNEL32 functions present in Windows 95 and Windows NT 3.1 that a driver may call.
win95_kernel32="
BuildCommDCBA ClearCommError CloseHandle CreateFileA DisableThreadLibraryCalls EscapeCommFunction
GetCommModemStatus GetCommState GetCommTimeouts GetLastError GetModuleFileNameA GetModuleHandleA GetProcAddress
GetProcessHeap GetTickCount HeapAlloc HeapFree OutputDebugStringA PurgeComm ReadFile SetCommMask
SetCommState SetCommTimeouts SetupComm Sleep VirtualAlloc VirtualFree WaitCommEvent
"

# The exports that query the port: the reads of channel 0 and the label queries, in every form.
polling="ea ead pead nea nead stdea stdead stdeas stdnea stdnead eadouble neadouble stdeadouble stdneadouble"

# i586_hits FILE: the lines of FILE's disassembly that a Pentium cannot run.
i586_hits() { i686-w64-mingw32-objdump -d "$1" | grep -E "$not_i586"; }

# The builds, from driver/build.h: tivrel1 to tivrel9, the main ones at the top of a dist folder,
# the others in its extra folder (COM3-COM9/).
build() { sed -n "s/^#define BUILD_$1 //p" driver/build.h | tr -d '"'; }
first_port=$(build FIRST_PORT) last_port=$(build LAST_PORT) last_main_port=$(build LAST_MAIN_PORT)
extra=$(build EXTRA_FOLDER)

# dlls TARGET EXT: every library of a dist folder.
dlls() {
    for n in $(seq "$first_port" "$last_port"); do
        if [ "$n" -le "$last_main_port" ]; then echo "$dist/$1/tivrel$n.$2"; else echo "$dist/$1/$extra/tivrel$n.$2"; fi
    done
}

for target in win32 win64; do
    case $target in
        win32) objdump=i686-w64-mingw32-objdump; format='^PE32 executable \(DLL\).*Intel 80386' ;;
        win64) objdump=x86_64-w64-mingw32-objdump; format='^PE32\+ executable \(DLL\).*x86-64' ;;
    esac
    for dll in $(dlls $target dll); do
        [ -f "$dll" ] || { fail "$dll is missing"; continue; }
        file -b "$dll" | grep -Eq "$format" || fail "$dll: not the expected format: $(file -b "$dll")"
        size=$(stat -c %s "$dll")
        [ "$size" -le 16384 ] || fail "$dll is $size bytes, more than 16 KiB"

        imports=$($objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | sort -u | tr '\n' ' ')
        [ "$imports" = "KERNEL32.dll " ] || fail "$dll imports from: $imports"

        if [ $target = win32 ]; then
            hits=$(i586_hits "$dll")
            [ -z "$hits" ] || fail "$dll has instructions a Pentium lacks:
$hits"
            headers=$($objdump -p "$dll")
            for field in MajorOSystemVersion MajorSubsystemVersion; do
                minor=$(echo "$field" | sed 's/^Major/Minor/')
                v=$(echo "$headers" | sed -n "s/^$field\s*//p").$(echo "$headers" | sed -n "s/^$minor\s*//p")
                echo "$v" | grep -Eq '^([0-3]\.[0-9]+|4\.0)$' || fail "$dll: $field.$minor is $v, newer than 4.0"
            done
            tls=$(echo "$headers" | sed -n 's/^Entry 9 \([0-9a-f]*\) \([0-9a-f]*\) Thread Storage.*/\1 \2/p')
            [ "$tls" = "00000000 00000000" ] || fail "$dll has a TLS directory: $tls"
            for f in $(echo "$headers" | sed -n '/DLL Name: KERNEL32.dll/,/^$/p' |
                sed -n 's/^\s*[0-9a-f]*\s*[0-9]*\s\s*\([A-Za-z0-9_]*\)$/\1/p'); do
                echo "$win95_kernel32" | grep -qw "$f" || fail "$dll imports $f, not known in Windows 95 and NT 3.1"
            done
        fi

        frames=$(scripts/poll-frames.py $objdump "$dll" $polling) || fail "$frames"

        hits=$($objdump -d "$dll" | grep -Ew "$forbidden")
        [ -z "$hits" ] || fail "$dll changes the floating-point state:
$hits"

        # The name table lists "[index] name" with index = ordinal - base; the base is 1.
        base=$($objdump -p "$dll" | sed -n 's/^Ordinal Base\s*//p')
        [ "$base" = 1 ] || fail "$dll: ordinal base is '$base', not 1"
        actual=$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^\s*\[\s*\([0-9]*\)\] \([a-z]*\)$/\2 \1/p' | awk '{print $1, $2 + 1}' | sort)
        [ "$actual" = "$expected" ] || fail "$dll: exports differ from driver/exports.txt:
$(t=$(mktemp); printf '%s\n' "$expected" > "$t"; printf '%s\n' "$actual" | diff "$t" -; rm -f "$t")"
    done
done

names=$(echo "$expected" | awk '{print $1}' | sort)
for so in $(dlls linux so); do
    [ -f "$so" ] || { fail "$so is missing"; continue; }
    actual=$(nm -D --defined-only "$so" | awk '$2 == "T" {print $3}' | sort)
    [ "$actual" = "$names" ] || fail "$so: exported functions differ from driver/exports.txt"
done

# KnownDLLs on every Windows from XP to 11 that the probe may import: a DLL of another name
# would be looked for beside the program first, where anyone may have put one.
known_dlls="ADVAPI32.dll KERNEL32.dll msvcrt.dll"
for target in win32 win64; do
    exe=$dist/$target/tivprobe.exe
    [ -f "$exe" ] || { fail "$exe is missing"; continue; }
    case $target in
        win32) objdump=i686-w64-mingw32-objdump ;;
        win64) objdump=x86_64-w64-mingw32-objdump ;;
    esac
    for dll in $($objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -u); do
        echo " $known_dlls " | grep -qi " $dll " || fail "$exe imports $dll, which is not a KnownDLL"
    done
    grep -q 'level="asInvoker"' "$exe" && grep -q 'urn:schemas-microsoft-com:asm.v2' "$exe" ||
        fail "$exe has no manifest that runs it asInvoker in the asm.v2 form"
done

# The probe links the C++ runtime, which is P6 code: say so rather than fail.
if [ -f $dist/win32/tivprobe.exe ]; then
    p6=$(i586_hits $dist/win32/tivprobe.exe | wc -l)
    echo "check-dlls: $dist/win32/tivprobe.exe has $p6 P6 (i686) instructions: it needs a Pentium Pro or later"
fi

[ $status -eq 0 ] && echo "check-dlls: all libraries pass"
exit $status
