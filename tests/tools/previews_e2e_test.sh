#!/usr/bin/env bash
# Picture previews and drag-out staging through zorv-invoke: signed in at the devserver (on the ports this
# build's server URLs name) with a real SFTP storage, the real rclone recorded on its way, the real keyring
# (run this under scripts/with-keyring). Each zorv-invoke call is a fresh process, so its first download
# uses dl-PID-0.tmp.
#
#   previews_e2e_test.sh ZORV_INVOKE SOURCE_DIR AUTH_PORT API_PORT RCLONE PYTHON3
set -u
invoke=$1 source_dir=$2 auth_port=$3 api_port=$4 rclone=$5 python=$6
source "$(dirname "$0")/expect.sh"
source "$(dirname "$0")/devserver.sh"
calls() { find "$FAKE_RCLONE_LOG" -mindepth 1 -maxdepth 1 -name 'call-*' | wc -l; }
last_call_argv() { tr '\0' ' ' <"$FAKE_RCLONE_LOG/call-$(calls)/argv"; }

# A 100 × 50 PNG under a JPEG name, and a text file under a picture name.
mkdir -p "$scratch/storage/Bilder" "$scratch/storage/Dokumenter"
"$python" - "$scratch/storage/Bilder/photo.jpg" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
raw = b"".join(b"\0" + b"".join(bytes((x * 2, y * 4, 160)) for x in range(100)) for y in range(50))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100, 50, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
printf 'ikke et bilde\n' >"$scratch/storage/Bilder/notat.jpg"
printf '%01000d' 0 >"$scratch/storage/Dokumenter/rapport.pdf"

start_devserver "$auth_port" "$api_port" --storage "$scratch/storage"

# Signed out: nothing to download, and the arguments are checked first.
expect 1 'Ikke innlogget.' -- image_thumb '{"path":"Bilder/photo.jpg","modTime":"m1"}'
expect 1 'Ikke innlogget.' -- image_full '{"path":"Bilder/photo.jpg"}'
expect 1 'Tom sti' -- stage_for_drag '{"remotePath":"  ","isDir":false,"size":1}'
expect 1 'Ikke innlogget.' -- stage_for_drag '{"remotePath":"/","isDir":true,"size":-1}'
expect 1 'invalid args `modTime` for command `image_thumb`: missing required key modTime' -- image_thumb '{"path":"a"}'
[ "$(calls)" = 0 ] || fail "rclone ran while signed out"

"$invoke" zorv_login '{"identifier":"demo","password":"demo"}' >/dev/null 2>&1 || fail "sign-in"
before=$(calls)

# A thumbnail: downloaded through dl-PID-0.tmp, fitted to 400 × 200, cached; no temporary file stays.
thumb=$("$invoke" image_thumb '{"path":"Bilder/photo.jpg","modTime":"m1"}' 2>"$scratch/stderr") || fail "image_thumb: $thumb"
case "$(last_call_argv)" in
    "copyto "*"Bilder/photo.jpg $scratch/appdata/karvelid/thumb-cache/dl-"[1-9]*"-0.tmp ") ;;
    *) fail "the download's arguments: $(last_call_argv)" ;;
esac
size=$("$python" -c 'import base64, json, struct, sys
url = json.loads(sys.argv[1]); prefix = "data:image/png;base64,"
assert url.startswith(prefix)
png = base64.b64decode(url[len(prefix):])
print(*struct.unpack(">II", png[16:24]), png[24], png[25])' "$thumb")
[ "$size" = "400 200 8 2" ] || fail "the thumbnail's size and colour type: $size"
[ "$(ls "$scratch/appdata/karvelid/thumb-cache")" = "$(ls "$scratch/appdata/karvelid/thumb-cache" | grep -v '^dl-')" ] ||
    fail "a temporary download was left"

# Signed out again, the cached thumbnail is answered without rclone; a text file does not decode.
expect 0 'null' -- logout
downloads=$(calls)
expect 0 "$thumb" -- image_thumb '{"path":"Bilder/photo.jpg","modTime":"m1"}'
[ "$(calls)" = "$downloads" ] || fail "a cached thumbnail ran rclone"
"$invoke" zorv_login '{"identifier":"demo","password":"demo"}' >/dev/null 2>&1 || fail "sign-in"
notat=$("$invoke" image_thumb '{"path":"Bilder/notat.jpg","modTime":"m1"}' 2>/dev/null)
[ $? = 1 ] && case "$notat" in "Kunne ikke tolke bildet: "?*) true ;; *) false ;; esac ||
    fail "a text file as a thumbnail: $notat"

# The full picture: the file's bytes with the type of its name.
full=$("$python" -c 'import base64, json, sys
print(json.dumps("data:image/jpeg;base64," + base64.b64encode(open(sys.argv[1], "rb").read()).decode()))' \
    "$scratch/storage/Bilder/photo.jpg")
expect 0 "$full" -- image_full '{"path":"Bilder/photo.jpg"}'

# Drag-out: the first staging downloads and writes a row, the second hands out the same copy after one look at
# the storage's file (its size and time unchanged).
staged=$("$invoke" stage_for_drag '{"remotePath":"Dokumenter/rapport.pdf","isDir":false,"size":1000}' 2>/dev/null) ||
    fail "stage_for_drag: $staged"
file=$("$python" -c 'import json, sys; print(json.loads(sys.argv[1])["file"])' "$staged")
icon=$("$python" -c 'import json, sys; print(json.loads(sys.argv[1])["icon"])' "$staged")
cmp -s "$file" "$scratch/storage/Dokumenter/rapport.pdf" || fail "the staged copy: $file"
[ "$(basename "$file")" = rapport.pdf ] || fail "the staged copy's name: $file"
[ "$icon" = "$scratch/appdata/karvelid/drag-cache/drag-icon.png" ] && [ -s "$icon" ] || fail "the icon: $icon"
downloads=$(calls)
expect 0 "$staged" -- stage_for_drag '{"remotePath":"Dokumenter/rapport.pdf","isDir":false,"size":1000}'
[ "$(calls)" = $((downloads + 1)) ] && case "$(last_call_argv)" in "lsjson "*) true ;; *) false ;; esac ||
    fail "an unchanged staged file was downloaded again: $(last_call_argv)"
rows=$("$invoke" get_activity 2>/dev/null | "$python" -c 'import json, sys
print(*[r["action"] + "/" + r["target"] + "/" + r["detail"] for r in json.load(sys.stdin)])')
[ "$rows" = "dra ut/rapport.pdf/fil" ] || fail "the activity rows: $rows"

[ "$failures" = 0 ] && echo "zorv-invoke previews and drag-out: all cases passed"
exit $((failures > 0))
