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

# A zorv-invoke --stdin beside the script, one application across several commands: `start_stdin_session`
# starts it (its events go to $scratch/events), `ask WANT COMMAND [ARGS_JSON]` sends one command and compares
# its answer line with WANT, `finish_stdin_session` ends its input and counts an exit status but 0 as a
# failure, and `end_stdin_session` (for an EXIT trap) ends it whatever state it is in. $to_invoke and
# $from_invoke are the pipes to and from it.
invoke_pid= to_invoke= from_invoke=
start_stdin_session() {
    mkfifo "$scratch/in" "$scratch/out"
    "$invoke" --stdin <"$scratch/in" >"$scratch/out" 2>"$scratch/events" &
    invoke_pid=$!
    exec {to_invoke}>"$scratch/in" {from_invoke}<"$scratch/out"
}
ask() {
    local want=$1 got
    shift
    printf '%s\n' "$*" >&"$to_invoke"
    IFS= read -r -t 60 got <&"$from_invoke" || got="(no answer)"
    [ "$got" = "$want" ] || fail "$*: want $want, got $got"
}
finish_stdin_session() {
    exec {to_invoke}>&-
    to_invoke=
    wait "$invoke_pid" || fail "zorv-invoke --stdin ended with $?"
    invoke_pid=
}
end_stdin_session() {
    [ -n "$to_invoke" ] && exec {to_invoke}>&-
    [ -n "$invoke_pid" ] && wait "$invoke_pid" 2>/dev/null
}
