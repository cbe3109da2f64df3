#!/usr/bin/env bash
# zorv-invoke's contract with the scripts that drive it: output, exit status, and the store behind it.
set -u
invoke=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME=$scratch/data HOME=$scratch/home USERPROFILE=$scratch/profile
unset APPDATA
source "$(dirname "$0")/expect.sh"

expect 0 '"pong fra karvelid 🌙"' -- ping
expect 0 '"pong fra karvelid 🌙"' -- ping '{"ignored":[1,2]}'
expect 2 'command Ping not found' -- Ping
expect 2 'command  ping not found' -- ' ping'
expect 1 'invalid args `sourceDir` for command `save_settings`: missing required key sourceDir' -- save_settings '{}'
expect 0 '[]' -- get_activity
expect 0 "{\"source_dir\":\"$scratch/profile/Documents/prosjekt\",\"excludes\":[\"target/**\",\"build/**\",\"node_modules/**\",\"dist/**\",\".cache/**\",\".git/**\",\".svelte-kit/**\",\"__pycache__/**\",\".venv/**\",\"venv/**\",\".next/**\",\".DS_Store\",\"Thumbs.db\"]}" -- get_settings
[ -e "$scratch/data/karvelid/karvelid.db" ] || { echo "FAIL: no database under XDG_DATA_HOME"; failures=$((failures + 1)); }
expect 0 'null' -- save_settings '{"sourceDir":"/home/kari/Skrivebord/ærlig","excludes":[" a ","","b"]}'
expect 0 '{"source_dir":"/home/kari/Skrivebord/ærlig","excludes":["a","b"]}' -- get_settings
expect 0 'null' -- clear_activity

# libcurl is loaded only when the program first speaks HTTP: a command without it never needs it, and a
# sign-in that cannot load it fails with the loader's reason instead of ending the program.
mkdir "$scratch/broken-libs"
: >"$scratch/broken-libs/libcurl.so.4"
LD_LIBRARY_PATH=$scratch/broken-libs expect 0 '"pong fra karvelid 🌙"' -- ping
answer=$(LD_LIBRARY_PATH=$scratch/broken-libs "$invoke" zorv_login '{"identifier":"kari","password":"x"}' 2>/dev/null)
status=$?
case "$status:$answer" in
    "1:Nettverksfeil: could not make an HTTP client: libcurl could not be loaded: "*"libcurl.so.4"*) ;;
    *) fail "a sign-in without libcurl answered $status: $answer" ;;
esac

# Control characters in a failure text reach the terminal as escapes, never as sequences it would act on: ESC
# and DEL as \xHH, a C1 control (CSI) as \u009b; the rest of the text, a backslash too, is as it was. The
# JSON of an answer escapes them all.
expect 1 'Finner ikke «'"$scratch"'/r\x1b[31m\x7f\u009b\x0d\ød» — ingenting ble lastet opp.' \
    -- upload_files '{"localPaths":["'"$scratch"'/r\u001b[31m\u007f\u009b\r\\ød"],"remoteDir":""}'
expect 2 'command \x1b[2Jping not found' -- $'\e[2Jping'
expect 0 'null' -- save_settings '{"sourceDir":"/r\u001b[31m\u007f\u009b\u2028d","excludes":[]}'
expect 0 '{"source_dir":"/r\u001b[31m\u007f\u009b\u2028d","excludes":[]}' -- get_settings
"$invoke" ping 'not json' >/dev/null 2>&1
[ $? = 64 ] || { echo "FAIL: a payload that is not a JSON object is a usage error"; failures=$((failures + 1)); }
"$invoke" >/dev/null 2>"$scratch/stderr"
[ $? = 64 ] && head -1 "$scratch/stderr" | grep -qx 'usage: zorv-invoke COMMAND \[ARGS_JSON\]' ||
    fail "no command is a usage error"

# Asked how it is used, or which version it is, it says so on standard output and succeeds.
expect 0 "zorv-invoke $version" -- --version
help=$("$invoke" --help 2>"$scratch/stderr")
status=$?
[ $status = 0 ] || fail "--help exits $status"
[ "$(head -1 <<<"$help")" = 'usage: zorv-invoke COMMAND [ARGS_JSON]' ] || fail "--help does not begin with the usage: $help"
grep -q -- '--stdin runs one command per line' <<<"$help" || fail "--help does not explain --stdin"
[ ! -s "$scratch/stderr" ] || fail "--help wrote to standard error: $(cat "$scratch/stderr")"
# An option that is no command's name stays an unknown command.
expect 2 'command --verbose not found' -- --verbose

[ "$failures" = 0 ] && echo "zorv-invoke: all cases passed"
exit $((failures > 0))
