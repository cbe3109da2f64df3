# Sourced by the scripts that drive zorv-invoke. `expect STATUS STDOUT -- COMMAND ARGS...` runs "$invoke" with
# the command and counts a wrong exit status or standard output in $failures. Needs $invoke and $scratch.
failures=0

expect() {
    local want_status=$1 want_out=$2
    shift 3
    local out status
    out=$("$invoke" "$@" 2>"$scratch/stderr")
    status=$?
    if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
        printf 'FAIL: zorv-invoke %s\n  want %s %s\n  got  %s %s\n' "$*" "$want_status" "$want_out" "$status" "$out"
        failures=$((failures + 1))
    fi
}

# `fail TEXT...` counts a failure of the script's own checks.
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
