# Checks the port set-up of each DLL in a Wine relay trace (WINEDEBUG=+relay).
#
#   awk [-v dlls=COUNT] [-v reopens=1] -f relaycheck.awk RANGES RELAY_LOG
#
# RANGES holds "range NAME LOW HIGH" lines (hex), the address range of each loaded DLL as
# hostcheck prints it (COUNT of them, 2 when not given); only calls whose return address lies
# in a DLL's range are that DLL's. A DLL named tivrelN.dll first asks for its own file name
# (GetModuleFileNameW on its own module handle, after looking up the functions that Windows 95
# lacks), which gives its port; then its calls must
# begin with the set-up of COM N, opened as "ComN:" up to COM9 and as "\\.\COMN" above, in
# this order:
#   CreateFileA(name, GENERIC_READ|GENERIC_WRITE, share 0, no security, OPEN_EXISTING,
#               FILE_ATTRIBUTE_NORMAL, no template)
#   SetupComm(h, 256, 256)  GetCommState(h)  BuildCommDCBA("baud=4800 parity=n data=8 stop=1")
#   SetCommState(h)  SetCommTimeouts(h)
# and the DLL may call nothing but those, ClearCommError and ReadFile on the same handle,
# CloseHandle, GetTickCount (which times the opens and the silence), GetLastError (after a
# failed query) and OutputDebugStringA (its debug lines): in particular nothing that writes to
# the port.
# With reopens=1 the DLL must open its port again at least once (a silent port), and each open
# after the first follows CloseHandle of the handle before it, unless that open failed; each
# open that succeeds is followed by the same set-up on its new handle, later calls use that
# handle, and the unload closes the last one.
# Prints one line per failed check and "relay: N passed, M failed"; exits 1 on a failure.

function hex(s,    i, c, v) {
    v = 0
    s = tolower(s)
    for (i = 1; i <= length(s); i++) {
        c = index("0123456789abcdef", substr(s, i, 1))
        if (c == 0)
            return -1
        v = v * 16 + c - 1
    }
    return v
}

function owner(address,    k) {
    for (k = 1; k <= n; k++)
        if (address >= lo[k] && address < hi[k])
            return k
    return 0
}

function check(ok, what) {
    if (ok)
        passed++
    else {
        failed++
        print "FAIL relay: " what
    }
}

# The call's return address and function name (module prefix dropped), its argument text.
function parse(line) {
    if (!match(line, / ret=[0-9a-fA-F]+$/))
        return 0
    ret = hex(substr(line, RSTART + 5, RLENGTH - 5))
    body = line
    sub(/^[^ ]*:(Call|Ret) +/, "", body)
    name = body
    sub(/\(.*$/, "", name)
    sub(/^.*\./, "", name)
    arglist = body
    sub(/^[^(]*\(/, "", arglist)
    sub(/\)[^)]*$/, "", arglist)
    return 1
}

# Windows programs end their lines with CR LF.
{
    sub(/\r$/, "")
}

FNR == NR {
    if ($1 == "range") {
        n++
        dll[n] = $2
        lo[n] = hex($3)
        hi[n] = hex($4)
    }
    next
}

/:Call / {
    if (!parse($0) || !(k = owner(ret)))
        next
    # The clock times each open of the port (a lost port is opened again at most once a
    # second): allowed anywhere, and left out of the order of the other calls.
    if (name == "GetTickCount" || name == "GetLastError" || name == "OutputDebugStringA")
        next
    # At load, the look-up of the functions that Windows 95 lacks, and the long form of its
    # own name.
    if (name == "GetModuleHandleA" || name == "GetProcAddress" || name == "GetLongPathNameW")
        next
    # Its own file name, asked once, before anything else.
    if (name == "GetModuleFileNameW") {
        ownName[k]++
        ownNameFirst[k] = count[k] == 0
        split(arglist, field, ",")
        ownNameModule[k] = hex(field[1])
        next
    }
    count[k]++
    fn[k, count[k]] = name
    args[k, count[k]] = arglist
    if (name == "CreateFileA")
        createAt[k] = count[k]
    next
}

/:Ret / {
    if (!parse($0) || !(k = owner(ret)))
        next
    if (name == "CreateFileA" && match($0, /retval=[0-9a-fA-F]+/))
        openHandle[k, createAt[k]] = handle[k] = substr($0, RSTART + 7, RLENGTH - 7)
    next
}

END {
    allowed = " CreateFileA SetupComm GetCommState BuildCommDCBA SetCommState SetCommTimeouts ClearCommError ReadFile CloseHandle "
    want = dlls ? dlls : 2
    check(n == want, "expected the ranges of " want " DLLs, got " n " range(s)")
    for (k = 1; k <= n; k++) {
        d = dll[k]
        port = d
        sub(/^tivrel/, "", port)
        sub(/\.dll$/, "", port)
        # The name of COM N as the trace shows a C string: each backslash doubled.
        opened = port + 0 <= 9 ? "\"Com" port ":\"" : "\"\\\\\\\\.\\\\COM" port "\""
        h = handle[k]
        check(ownName[k] == 1 && ownNameFirst[k] && ownNameModule[k] == lo[k],
              d ": asks for its own file name first and once, on its own module: " ownName[k] + 0 " time(s)")
        check(count[k] > 0, d ": no calls from the DLL in the trace")
        if (!count[k])
            continue

        order = "CreateFileA SetupComm GetCommState BuildCommDCBA SetCommState SetCommTimeouts"
        got = ""
        for (i = 1; i <= 6 && i <= count[k]; i++)
            got = got (i > 1 ? " " : "") fn[k, i]
        check(got == order, d ": the set-up calls are \"" got "\", expected \"" order "\"")

        creates = reads = closes = opens = 0
        for (i = 1; i <= count[k]; i++) {
            f = fn[k, i]
            a = args[k, i]
            split(a, field, ",")
            check(index(allowed, " " f " ") > 0, d ": calls " f "(" a ")")
            if (f == "CreateFileA") {
                creates++
                if (reopens && creates > 1 && h != "ffffffff")
                    check(fn[k, i - 1] == "CloseHandle" && args[k, i - 1] == h,
                          d ": open " creates " follows " fn[k, i - 1] "(" args[k, i - 1] "), expected CloseHandle(" h ")")
                h = openHandle[k, i]
                if (reopens && h != "ffffffff") {
                    opens++
                    got = ""
                    for (j = i; j <= i + 5 && j <= count[k]; j++)
                        got = got (j > i ? " " : "") fn[k, j]
                    check(got == order, d ": open " creates " makes \"" got "\", expected \"" order "\"")
                }
                check(substr(field[1], length(field[1]) - length(opened) + 1) == opened,
                      d ": CreateFileA of " field[1] ", expected " opened)
                check(field[2] == "c0000000", d ": CreateFileA access " field[2] ", expected c0000000")
                check(field[3] == "00000000", d ": CreateFileA share mode " field[3] ", expected 0")
                check(field[4] == "00000000", d ": CreateFileA security attributes " field[4] ", expected none")
                check(field[5] == "00000003", d ": CreateFileA disposition " field[5] ", expected OPEN_EXISTING")
                check(field[6] == "00000080", d ": CreateFileA attributes " field[6] ", expected FILE_ATTRIBUTE_NORMAL")
                check(field[7] == "00000000", d ": CreateFileA template " field[7] ", expected none")
            } else if (f == "SetupComm") {
                check(a == h ",00000100,00000100", d ": SetupComm(" a "), expected (" h ",00000100,00000100)")
            } else if (f == "BuildCommDCBA") {
                check(field[1] ~ /"baud=4800 parity=n data=8 stop=1"$/, d ": BuildCommDCBA(" a ")")
            } else if (f == "ReadFile" || f == "ClearCommError" || f == "GetCommState" ||
                       f == "SetCommState" || f == "SetCommTimeouts") {
                check(field[1] == h, d ": " f " on handle " field[1] ", the port is " h)
                if (f == "ReadFile")
                    reads++
            } else if (f == "CloseHandle") {
                check(field[1] == h, d ": CloseHandle(" field[1] "), the port is " h)
                closes++
            }
        }
        if (reopens) {
            check(creates > 1, d ": " creates " CreateFileA call(s), expected the port opened again")
            check(closes == opens, d ": closed the port " closes " time(s), opened it " opens " time(s)")
            check(fn[k, count[k]] == "CloseHandle", d ": the last call is " fn[k, count[k]] ", expected CloseHandle on unload")
        } else {
            check(creates == 1, d ": " creates " CreateFileA calls, expected 1")
            check(closes == 1, d ": closed the port " closes " time(s) on unload, expected once")
        }
        check(h != "" && h != "ffffffff", d ": CreateFileA returned " (h == "" ? "nothing" : h))
        check(reads > 0, d ": never read the port")
    }
    print "relay: " passed + 0 " passed, " failed + 0 " failed"
    exit failed ? 1 : 0
}
