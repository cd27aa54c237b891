# Sourced by the shell tests:  . tests/checks.sh "NAME"  (NAME begins the script's messages).
# Counts checks, prints "ok   - ..." / "FAIL - ..." per check and the closing count; starts
# and stops metersims; a temporary folder removed on exit. Every wait is bounded.
checks_name=$1
passed=0
failed=0
failed_names=()
started=""

# die MESSAGE: stops the script with MESSAGE, after the checks that failed so far.
die() {
    echo "$checks_name: $*" >&2
    local name
    for name in "${failed_names[@]}"; do
        echo "failed: $name" >&2
    done
    exit 1
}

# need_built FILE...: stops the script when one is missing.
need_built() {
    local f
    for f in "$@"; do
        [ -f "$f" ] || die "$f is missing (run make first)"
    done
}

# checks_tmp WHAT: a fresh temporary folder $tmp (tivrel-WHAT.XXXXXX). On exit everything
# started is stopped, then the caller's on_exit runs if it defines one, then $tmp goes unless
# KEEP_TMP is set.
checks_tmp() {
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/tivrel-$1.XXXXXX") || exit 1
    checks_t0=$(date +%s%N)
    trap checks_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

checks_cleanup() {
    trap - EXIT INT TERM
    stop_all
    if declare -F on_exit >/dev/null; then on_exit; fi
    if [ -n "${KEEP_TMP:-}" ]; then echo "$checks_name: kept $tmp"; else rm -rf "$tmp"; fi
}

pass() {
    passed=$((passed + 1))
    echo "ok   - $1"
}

# fail NAME [DETAIL...] [-- FILE...]: shows each DETAIL, then the last 40 lines of each FILE.
fail() {
    failed=$((failed + 1))
    failed_names+=("$1")
    echo "FAIL - $1"
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        printf '%s\n' "$1" | sed 's/^/       /'
        shift
    done
    [ $# -gt 0 ] && shift
    local f
    for f in "$@"; do
        if [ -f "$f" ]; then
            echo "       --- $f:"
            tail -n 40 "$f" | sed 's/^/       /'
        else
            echo "       --- $f: (not there)"
        fi
    done
}

# expect NAME WANT GOT [FILE...]: passes when WANT and GOT are the same text; on failure shows
# both and the files.
expect() {
    local name=$1 want=$2 got=$3
    shift 3
    if [ "$want" = "$got" ]; then
        pass "$name"
    else
        fail "$name" "want: $want" "got:  $got" -- "$@"
    fi
}

# check NAME WANT_STATUS GOT_STATUS FILE PATTERN...: the status, and every extended regular
# expression PATTERN found in FILE. On failure shows FILE, and FILE.err if there is one.
check() {
    local name=$1 want=$2 got=$3 file=$4
    shift 4
    local files=("$file")
    [ -f "$file.err" ] && files+=("$file.err")
    if [ "$want" != "$got" ]; then
        fail "$name" "status: want $want, got $got" -- "${files[@]}"
        return
    fi
    local p
    for p in "$@"; do
        if ! grep -Eq -- "$p" "$file"; then
            fail "$name" "missing: $p" -- "${files[@]}"
            return
        fi
    done
    pass "$name"
}

# checks_done [TITLE]: the time taken since checks_tmp (with TITLE), the closing count; its
# status is non-zero when a check failed.
checks_done() {
    if [ -n "${1:-}" ]; then
        local ms=$((($(date +%s%N) - checks_t0) / 1000000))
        printf '== %s took %d.%d s\n' "$1" $((ms / 1000)) $((ms % 1000 / 100))
    fi
    echo "$passed passed, $failed failed"
    local name
    for name in "${failed_names[@]}"; do
        echo "failed: $name"
    done
    [ "$failed" -eq 0 ]
}

# start_sim LINK LOG ARGS...: a metersim ($metersim) with ARGS whose device is linked at LINK,
# its output in LOG; waits until LINK leads to the device it printed. Sets sim_pid.
start_sim() {
    local link=$1 log=$2
    shift 2
    "$metersim" --link "$link" --verbose "$@" >"$log" 2>&1 &
    sim_pid=$!
    started="$started $sim_pid"
    local i
    for ((i = 0; i < 100; i++)); do
        [ -L "$link" ] && [ "$(readlink "$link")" = "$(head -n 1 "$log")" ] && return 0
        sleep 0.05
    done
    die "metersim for $link did not start: $(cat "$log")"
}

# stop PID: stops a process started here and waits for it (a metersim removes its link).
stop() {
    if kill -TERM "$1" 2>/dev/null; then
        local i
        for ((i = 0; i < 100; i++)); do
            kill -0 "$1" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$1" 2>/dev/null
    fi
    wait "$1" 2>/dev/null
    started=$(echo "$started" | tr ' ' '\n' | grep -vx "$1" | tr '\n' ' ')
}

# stop_all: stops every process in $started.
stop_all() {
    local pid
    for pid in $started; do stop "$pid"; done
}
