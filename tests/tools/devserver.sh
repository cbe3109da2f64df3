# Sourced by the scripts that sign in through zorv-invoke. `start_devserver AUTH_PORT API_PORT [ARGS...]` starts
# tools/devserver on those ports (ARGS go to it, such as --storage DIR), waits until it is ready and sets
# $devserver_pid; `stop_devserver` ends it. Needs $python, $source_dir and $scratch; exits the script with a
# FAIL line when the server does not come up.
devserver_pid=

start_devserver() {
    local auth_port=$1 api_port=$2
    shift 2
    "$python" "$source_dir/tools/devserver/devserver.py" --auth-port "$auth_port" --api-port "$api_port" "$@" \
        >"$scratch/devserver.out" 2>&1 &
    devserver_pid=$!
    for _ in $(seq 300); do
        grep -q '^devserver ' "$scratch/devserver.out" && return 0
        kill -0 "$devserver_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$scratch/devserver.out"
    echo "FAIL: devserver did not start"
    exit 1
}

stop_devserver() {
    [ -n "$devserver_pid" ] && kill "$devserver_pid" 2>/dev/null && wait "$devserver_pid"
    devserver_pid=
}
