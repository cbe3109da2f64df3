#!/usr/bin/env bash
# The file browser's commands through zorv-invoke after a sign-in against the devserver, as a developer or the
# demo runs them: the devserver on the ports this build's server URLs name, with a real SFTP storage; the real
# rclone, recorded on its way; the real keyring (run this under scripts/with-keyring); the history in the real
# database file.
#
#   storage_e2e_test.sh ZORV_INVOKE SOURCE_DIR AUTH_PORT API_PORT RCLONE PYTHON3
set -u
invoke=$1 source_dir=$2 auth_port=$3 api_port=$4 rclone=$5 python=$6
source "$(dirname "$0")/expect.sh"
source "$(dirname "$0")/devserver.sh"
storage=$scratch/storage
start_devserver "$auth_port" "$api_port" --storage "$storage"

# The answer of a command with the members that change from run to run (times) left out.
without_times() {
    "$invoke" "$@" 2>/dev/null | "$python" -c '
import json, sys
value = json.load(sys.stdin)
for record in value:
    record.pop("mod_time", None); record.pop("ts_ms", None); record.pop("id", None)
print(json.dumps(value, ensure_ascii=False, separators=(",", ":")))'
}

expect 1 'Ikke innlogget.' -- list_remote '{"path":""}'
expect 0 '{"username":"demo","email":"demo@zorv.test","tier":"medlem","is_platform_owner":false}' \
    -- zorv_login '{"identifier":"demo","password":"demo"}'

expect 0 'null' -- ensure_pictures_dir
expect 0 'null' -- create_folder '{"path":"","name":" Dokumenter "}'
expect 1 'Ugyldig mappenavn (kan ikke være tomt eller inneholde skråstrek).' -- create_folder '{"path":"","name":"a/b"}'
expect 1 'Ugyldig sti (kan ikke inneholde «.» eller «..»).' -- create_folder '{"path":"..","name":"x"}'

mkdir -p "$scratch/local/ferie"
printf 'strand' >"$scratch/local/ferie/strand.jpg"
printf 'rapport' >"$scratch/local/rapport.pdf"
expect 0 '2' -- upload_files "{\"localPaths\":[\"$scratch/local/ferie/\",\"$scratch/local/rapport.pdf\"],\"remoteDir\":\"Dokumenter\"}"
[ "$(cat "$storage/Dokumenter/ferie/strand.jpg" 2>/dev/null)" = strand ] || fail "the folder did not land under its own name"

listing=$(without_times list_remote '{"path":"/Dokumenter/"}')
[ "$listing" = '[{"name":"ferie","path":"Dokumenter/ferie","is_dir":true,"size":-1},{"name":"rapport.pdf","path":"Dokumenter/rapport.pdf","is_dir":false,"size":7}]' ] ||
    fail "the listing: $listing"

expect 0 'null' -- rename_remote '{"path":"Dokumenter/rapport.pdf","newName":"rapport-2024.pdf"}'
expect 0 'null' -- download_file "{\"remotePath\":\"Dokumenter/rapport-2024.pdf\",\"dest\":\"$scratch/nedlastet.pdf\"}"
[ "$(cat "$scratch/nedlastet.pdf" 2>/dev/null)" = rapport ] || fail "the download"

expect 0 '-1' -- get_disk_usage
expect 0 '13' -- refresh_disk_usage
expect 0 '13' -- get_disk_usage
[ "$(cat "$APPDATA/karvelid/usage.json")" = 13 ] || fail "usage.json: $(cat "$APPDATA/karvelid/usage.json")"

mkdir -p "$storage/Sync/PC1"
expect 1 '«Sync»-mappa kan ikke slettes. Åpne den og slett en PC-mappe inni for å avslutte synk for den maskinen.' \
    -- delete_remote '{"path":"/sync/","isDir":true}'
expect 0 'null' -- delete_remote '{"path":"Dokumenter/ferie","isDir":true}'
expect 0 'null' -- delete_remote '{"path":"Dokumenter/rapport-2024.pdf","isDir":false}'
[ -z "$(ls -A "$storage/Dokumenter")" ] || fail "left after the deletes: $(ls -A "$storage/Dokumenter")"

history=$(without_times get_activity)
[ "$history" = '[{"action":"sletting","target":"rapport-2024.pdf","detail":"fil","ok":true},{"action":"sletting","target":"ferie","detail":"mappe","ok":true},{"action":"nedlasting","target":"rapport-2024.pdf","detail":"","ok":true},{"action":"omdøping","target":"rapport-2024.pdf","detail":"rapport.pdf → rapport-2024.pdf","ok":true},{"action":"opplasting","target":"Dokumenter","detail":"2 filer","ok":true},{"action":"ny mappe","target":"Dokumenter","detail":"","ok":true}]' ] ||
    fail "the history: $history"

# A storage name holding control characters reaches the terminal as escapes, never as a sequence it would act
# on: the listing's JSON writes a C1 control (CSI, NEL) and the line separator U+2028 as \u009b, \u0085 and
# \u2028, which read back as the name. (rclone serve sftp itself shows ESC and DEL as the pictures ␛ and ␡.)
mkdir -p "$storage/Rart"
printf 'b' >"$storage/Rart/"$'r\xc2\x9b31m\xc2\x85\xe2\x80\xa8d'
listing=$("$invoke" list_remote '{"path":"Rart"}' 2>/dev/null | sed 's/,"mod_time":"[^"]*"//g')
[ "$listing" = '[{"name":"r\u009b31m\u0085\u2028d","path":"Rart/r\u009b31m\u0085\u2028d","is_dir":false,"size":1}]' ] ||
    fail "the listing of a name with control characters: $listing"
[ "$(without_times list_remote '{"path":"Rart"}')" = '[{"name":"r'$'\xc2\x9b31m\xc2\x85\xe2\x80\xa8''d","path":"Rart/r'$'\xc2\x9b31m\xc2\x85\xe2\x80\xa8''d","is_dir":false,"size":1}]' ] ||
    fail "the listing does not read back as the name"

# A zorv-invoke ended by a signal takes the rclone it started with it.
mkdir -p "$scratch/slow"
printf '#!/bin/sh\necho $$ > "%s"\nexec sleep 300\n' "$scratch/slow/pid" >"$scratch/slow/rclone"
chmod +x "$scratch/slow/rclone"
ZORV_RCLONE_DIR=$scratch/slow "$invoke" list_remote '{"path":""}' >/dev/null 2>&1 &
invoke_pid=$!
for _ in $(seq 100); do [ -s "$scratch/slow/pid" ] && break; sleep 0.1; done
kill -TERM "$invoke_pid"
wait "$invoke_pid"
[ $? = 143 ] || fail "zorv-invoke did not end as SIGTERM ends a program"
rclone_pid=$(cat "$scratch/slow/pid")
for _ in $(seq 50); do kill -0 "$rclone_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$rclone_pid" 2>/dev/null; then
    fail "rclone outlived the zorv-invoke that started it"
    kill "$rclone_pid"
fi

# One mirror at a time per data folder, whichever process runs it: while one zorv-invoke's mirror runs (its
# rclone a stand-in that waits), another zorv-invoke's is refused; once the first has ended, it runs.
mkdir -p "$scratch/kilde"
printf 'a' >"$scratch/kilde/a.txt"
expect 0 'null' -- save_settings "{\"sourceDir\":\"$scratch/kilde\",\"excludes\":[]}"
rm -f "$scratch/slow/pid"
ZORV_RCLONE_DIR=$scratch/slow "$invoke" run_mirror '{"dryRun":false}' >/dev/null 2>&1 &
invoke_pid=$!
for _ in $(seq 100); do [ -s "$scratch/slow/pid" ] && break; sleep 0.1; done
expect 1 'En speiling kjører allerede. Stopp den eller vent til den er ferdig før du starter en ny.' \
    -- run_mirror '{"dryRun":false}'
kill -TERM "$invoke_pid"
wait "$invoke_pid"
expect 0 '0' -- run_mirror '{"dryRun":false}'
[ "$(cat "$storage"/Sync/*/kilde/a.txt 2>/dev/null)" = a ] || fail "the second mirror did not run"

expect 0 'null' -- logout
expect 1 'Ikke innlogget.' -- refresh_disk_usage
expect 0 '13' -- get_disk_usage

[ "$failures" = 0 ] && echo "zorv-invoke storage: all cases passed"
exit $((failures > 0))
