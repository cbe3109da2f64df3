# Sourced by the scripts that sign in through zorv-invoke, once they have set $invoke, $source_dir, $rclone and
# $python. It makes $scratch (removed at exit, after the devserver is stopped), puts the data folder there, and
# sends every rclone call through the scripted stand-in, which records it in $FAKE_RCLONE_LOG and passes it on
# to the real rclone. `start_devserver AUTH_PORT API_PORT [ARGS...]` starts tools/devserver on those ports
# (ARGS go to it, such as --storage DIR) and waits until it is ready; the script ends with a FAIL line when it
# does not come up.
scratch=$(mktemp -d)
devserver_pid=
stop_devserver() {
    [ -n "$devserver_pid" ] && kill "$devserver_pid" 2>/dev/null && wait "$devserver_pid"
    devserver_pid=
}
trap 'stop_devserver; rm -rf "$scratch"' EXIT

export APPDATA=$scratch/appdata
export ZORV_RCLONE_DIR=$source_dir/tests/fixtures/fake-rclone FAKE_RCLONE_LOG=$scratch/calls FAKE_RCLONE_REAL=$rclone
mkdir -p "$FAKE_RCLONE_LOG"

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
