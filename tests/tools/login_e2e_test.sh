#!/usr/bin/env bash
# A whole sign-in through zorv-invoke, as a developer or the demo does it: the devserver on the ports this
# build's server URLs name, with a real SFTP storage; the real rclone, recorded on its way (the scripted
# stand-in passes every call on to it); the real keyring (run this under scripts/with-keyring).
#
#   login_e2e_test.sh ZORV_INVOKE SOURCE_DIR AUTH_PORT API_PORT RCLONE PYTHON3
set -u
invoke=$1 source_dir=$2 auth_port=$3 api_port=$4 rclone=$5 python=$6
source "$(dirname "$0")/expect.sh"
source "$(dirname "$0")/devserver.sh"

start_devserver "$auth_port" "$api_port" --storage "$scratch/storage"

# What the devserver received at PATH, as "AUTHORIZATION-HEADER BODY" lines.
received() {
    "$python" - "http://127.0.0.1:$api_port/_control/requests" "$1" <<'PY'
import json, sys, urllib.request
for request in json.load(urllib.request.urlopen(sys.argv[1])):
    if request["path"] == sys.argv[2]:
        headers = {name.lower(): value for name, value in request["headers"]}
        print(headers.get("authorization", "-"), request["body"])
PY
}

user='{"username":"demo","email":"demo@zorv.test","tier":"medlem","is_platform_owner":false}'
expect 0 'null' -- load_session
expect 1 'Feil e-post/brukernavn eller passord.' -- zorv_login '{"identifier":"demo","password":"nope"}'
expect 1 'Fyll inn e-post/brukernavn og passord.' -- zorv_login '{"identifier":"  ","password":"demo"}'
expect 0 'null' -- load_session
expect 0 "$user" -- zorv_login '{"identifier":"  demo ","password":"demo"}'
expect 0 "$user" -- load_session

# The storage password went to rclone on standard input; no rclone command line carried it.
storage_password=$(cat "$FAKE_RCLONE_LOG/call-1/stdin")
[ -n "$storage_password" ] || fail "rclone obscure got no password on standard input"
[ "$(tr '\0' ' ' <"$FAKE_RCLONE_LOG/call-1/argv")" = "obscure - " ] || fail "rclone obscure's arguments"
if grep -rqF -- "$storage_password" "$FAKE_RCLONE_LOG"/call-*/argv; then fail "a command line carried the password"; fi

# Reports switched off send nothing; switched on, a report goes out with the signed-in user's token.
expect 0 'true' -- get_telemetry_enabled
expect 0 'null' -- set_telemetry_enabled '{"enabled":false}'
expect 0 'false' -- get_telemetry_enabled
expect 0 'null' -- telemetry_report '{"level":"error","message":"Av"}'
[ -z "$(received /api/telemetry/error)" ] || fail "a report was sent while reports were off"
expect 1 'invalid args `enabled` for command `set_telemetry_enabled`: invalid type: string "true", expected a boolean' \
    -- set_telemetry_enabled '{"enabled":"true"}'
expect 0 'null' -- set_telemetry_enabled '{"enabled":true}'
expect 0 'null' -- telemetry_report '{"level":"error","message":"Noe gikk galt","route":"/filer"}'
report=$(received /api/telemetry/error)
case "$report" in
    "Bearer acc-"*' {"app":"zorvfiles","app_version":"0.1.2","context":null,"level":"error","message":"Noe gikk galt","os":"linux","route":"/filer","stack":null}') ;;
    *) fail "the report: $report" ;;
esac

expect 0 'null' -- logout
expect 0 'null' -- load_session
expect 0 'null' -- logout

# A keyring that restarts while the program runs (gnome-keyring restarted, KeePassXC closed and opened again)
# is used afresh by the same process, whether it writes or reads first after the restart: one zorv-invoke
# --stdin signs in again and reads its session, as a program started anew does.
trap 'end_stdin_session; stop_devserver; rm -rf "$scratch"' EXIT
start_stdin_session

# The new keyring daemon keeps the files it inherits: the pipes to zorv-invoke are not handed to it, or the
# end of the input would never reach zorv-invoke.
restart_keyring() {
    "$source_dir/scripts/with-keyring" --restart >/dev/null {to_invoke}>&- {from_invoke}<&- ||
        fail "the keyring did not restart"
}

ask "0 $user" zorv_login '{"identifier":"demo","password":"demo"}'
restart_keyring
ask "0 $user" zorv_login '{"identifier":"demo","password":"demo"}'
ask "0 $user" load_session
restart_keyring
ask "0 $user" load_session
ask '0 null' logout
ask '0 null' load_session
finish_stdin_session

[ "$failures" = 0 ] && echo "zorv-invoke login: all cases passed"
exit $((failures > 0))
