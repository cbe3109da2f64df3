#!/usr/bin/env bash
# A drive mount that outlives the command that made it, through zorv-invoke --stdin: sign in against the
# devserver (a real SFTP storage), mount, use the drive from outside the program, ask for its status, unmount,
# and find on the storage what was written to the drive. The real keyring, rclone and FUSE (run this under
# scripts/with-keyring).
#
#   mount_e2e_test.sh ZORV_INVOKE SOURCE_DIR AUTH_PORT API_PORT RCLONE PYTHON3
set -u
invoke=$1 source_dir=$2 auth_port=$3 api_port=$4 rclone=$5 python=$6
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
    echo "skipped: FUSE is not available here (/dev/fuse or fusermount3 missing)"
    exit 0
fi
source "$(dirname "$0")/expect.sh"
source "$(dirname "$0")/devserver.sh"
trap 'end_stdin_session; stop_devserver; rm -rf "$scratch"' EXIT
export ZORV_MOUNT_BASE=$scratch/drives

mkdir -p "$scratch/storage"
echo hei >"$scratch/storage/hei.txt"
start_devserver "$auth_port" "$api_port" --storage "$scratch/storage"

start_stdin_session


ask '0 {"username":"demo","email":"demo@zorv.test","tier":"medlem","is_platform_owner":false}' \
    zorv_login '{"identifier":"demo","password":"demo"}'
ask '0 true' winfsp_installed
ask '0 "L:"' mount_drive '{"reveal":false}'
ask '0 "L:"' mount_status

# One mount per data folder: another process is refused while this one's lasts.
expect 1 'Lagringen er allerede montert av en annen Zorv Files-prosess.' -- mount_drive '{"reveal":false}'
[ -d "$scratch/drives/M" ] && fail "the refused mount made a second drive"

drive=$scratch/drives/L
[ "$(cat "$drive/hei.txt" 2>&1)" = hei ] || fail "the storage's file through the drive: $(ls -la "$drive" 2>&1)"
for i in $(seq 20); do echo "fil $i" >"$drive/ny-$i.txt"; done
ask '0 null' unmount_drive
ask '0 null' mount_status
for i in $(seq 20); do
    [ "$(cat "$scratch/storage/ny-$i.txt" 2>&1)" = "fil $i" ] || fail "ny-$i.txt did not reach the storage"
done
grep -q " $drive " /proc/self/mountinfo && fail "the drive is still mounted"

# The mount's remote control answers only to credentials made for it, which no command line shows.
mount_call=$(grep -l -z -x mount "$FAKE_RCLONE_LOG"/call-*/argv | head -n 1)
rc_pass=$(tr '\0' '\n' <"$(dirname "$mount_call")/environ" | sed -n 's/^RCLONE_RC_PASS=//p')
[ -n "$rc_pass" ] || fail "the mount's remote control had no password"
if grep -rqF -- "$rc_pass" "$FAKE_RCLONE_LOG"/call-*/argv; then fail "a command line carried the remote control's password"; fi

ask '0 "L:"' mount_drive '{"reveal":false}'
# The end of the input stops the mount, as the tray's quit does.
finish_stdin_session
grep -q " $drive " /proc/self/mountinfo && fail "the end of the input left the drive mounted"
[ "$(grep -c '^event mount-done null$' "$scratch/events")" = 2 ] || fail "mount-done events: $(grep -c mount-done "$scratch/events")"

[ "$failures" = 0 ] && echo "zorv-invoke mount: all cases passed"
exit $((failures > 0))
