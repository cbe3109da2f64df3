#!/usr/bin/env bash
# zorv-invoke --stdin: one command per line, one answer line each ("STATUS JSON"), all in one application.
set -u
invoke=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export APPDATA=$scratch/appdata ZORV_MOUNT_BASE=$scratch/drives
failures=0

# mount_drive reaches the session check only where the drive driver (FUSE) is present; elsewhere its line is
# left out, as the other mount tests are.
mount_line='mount_drive {"reveal":false}' mount_answer='
1 "Ikke innlogget."'
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
    echo "FUSE is not available here (/dev/fuse or fusermount3 missing): mount_drive is left out"
    mount_line='' mount_answer=''
fi

got=$(printf '%s\n' \
    'ping' \
    '' \
    '   ping   {"ignored":true}  ' \
    'Ping' \
    'ping [1]' \
    'set_mount_prefs {"autoMount":true,"drive":" m "}' \
    'get_mount_prefs' \
    'set_mount_prefs {"autoMount":true,"drive":"1"}' \
    'set_mount_prefs {"autoMount":true}' \
    'mount_status' \
    'unmount_drive' \
    'stop_mirror' \
    "$mount_line" | "$invoke" --stdin 2>"$scratch/stderr")
status=$?
want='0 "pong fra karvelid 🌙"
0 "pong fra karvelid 🌙"
2 "command Ping not found"
64 "zorv-invoke: ARGS_JSON must be a JSON object"
0 null
0 {"auto_mount":true,"drive":"M"}
1 "Ugyldig diskbokstav."
1 "invalid args `drive` for command `set_mount_prefs`: missing required key drive"
0 null
0 null
0 null'"$mount_answer"
if [ "$status" != 0 ] || [ "$got" != "$want" ]; then
    printf 'FAIL: zorv-invoke --stdin\n  want (0)\n%s\n  got (%s)\n%s\n' "$want" "$status" "$got"
    failures=$((failures + 1))
fi

# A line with a NUL character is refused whole, not run with what came before the NUL.
got=$(printf 'ping {}\0 {"x":1}\nping\n' | "$invoke" --stdin 2>/dev/null)
want='64 "zorv-invoke: the line holds a NUL character; it was not run"
0 "pong fra karvelid 🌙"'
[ "$got" = "$want" ] || { printf 'FAIL: a line with a NUL\n  want\n%s\n  got\n%s\n' "$want" "$got"; failures=$((failures + 1)); }

# Answers are JSON with every control character escaped, and U+2028 and U+2029 too, so that each stays one
# line on a terminal and for readers that also break lines there.
got=$(printf '%s\n' \
    'upload_files {"localPaths":["/ingen/r\u001b[31m\u007f\u009b\u2028\u2029d"],"remoteDir":""}' \
    'save_settings {"sourceDir":"/r\u001b\u0085\u2028d","excludes":[]}' \
    'get_settings' | "$invoke" --stdin 2>/dev/null)
want='1 "Finner ikke «/ingen/r\u001b[31m\u007f\u009b\u2028\u2029d» — ingenting ble lastet opp."
0 null
0 {"source_dir":"/r\u001b\u0085\u2028d","excludes":[]}'
[ "$got" = "$want" ] || { printf 'FAIL: control characters\n  want\n%s\n  got\n%s\n' "$want" "$got"; failures=$((failures + 1)); }

# The one-command form is unchanged beside it.
out=$("$invoke" get_mount_prefs 2>/dev/null)
[ "$out" = '{"auto_mount":true,"drive":"M"}' ] || { echo "FAIL: one command after --stdin: $out"; failures=$((failures + 1)); }

[ "$failures" = 0 ] && echo "zorv-invoke --stdin: all cases passed"
exit $((failures > 0))
