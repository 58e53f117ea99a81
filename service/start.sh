#!/usr/bin/env bash
# Starts the local page service (nginx over HTTPS) and returns once it answers.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
. "$here/env.sh"

pageDir="${ZEZOD_PAGE_DIR:-$repo/page/dist}"
voicesDir="${ZEZOD_VOICES_DIR:-$here/generated/voices}"
pageUrl="https://$hostName:$port/plugin/m3vx7kpzr"

log() { printf 'service: %s\n' "$*"; }

answers() {
    curl --silent --fail --output /dev/null --max-time 2 "$pageUrl"
}

if [ -n "$(runningPid)" ]; then
    if answers; then
        log "already running at $pageUrl"
        exit 0
    fi
    "$here/stop.sh"
fi

for needed in "$pageDir/index.html" "$voicesDir/catalog.json" "$tlsDir/localhost.pem" "$tlsDir/localhost-key.pem"; do
    if [ ! -f "$needed" ]; then
        echo "service: $needed is missing; run scripts/setup.sh first" >&2
        exit 1
    fi
done

listen="        listen 127.0.0.1:$port ssl;"
if [ -s /proc/net/if_inet6 ]; then
    listen="$listen
        listen [::1]:$port ssl;"
fi

# As root, nginx would hand requests to workers running as "nobody", who may
# not read the user's folders.
userLine=""
if [ "$(id -u)" -eq 0 ]; then
    userLine="user root;"
fi

mkdir -p "$runtimeDir/temp"
conf="$runtimeDir/nginx.conf"
awk -v listen="$listen" -v user="$userLine" -v runtime="$runtimeDir" \
    -v page="$pageDir" -v voices="$voicesDir" \
    -v cert="$tlsDir/localhost.pem" -v key="$tlsDir/localhost-key.pem" '
    {
        gsub(/@RUNTIME@/, runtime); gsub(/@PAGE@/, page); gsub(/@VOICES@/, voices)
        gsub(/@CERT@/, cert); gsub(/@KEY@/, key)
        if ($0 == "@LISTEN@") $0 = listen
        if ($0 == "@USER@") $0 = user
        print
    }' "$here/nginx.conf.in" > "$conf"

nginx -q -t -p "$runtimeDir" -c "$conf" -e "$runtimeDir/error.log"
nginx -p "$runtimeDir" -c "$conf" -e "$runtimeDir/error.log"

for _ in $(seq 100); do
    if answers; then
        log "serving $pageUrl (pid $(runningPid))"
        exit 0
    fi
    sleep 0.1
done

echo "service: no answer from $pageUrl; see $runtimeDir/error.log" >&2
tail -n 20 "$runtimeDir/error.log" >&2 || true
"$here/stop.sh"
exit 1
