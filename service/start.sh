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

fail() { echo "service: $*" >&2; exit 1; }

# The runtime folder: created privately where missing; an existing one is
# used only when nothing but this user can have written into it.
if [ -L "$runtimeDir" ]; then
    fail "$runtimeDir is a symbolic link; refusing to use it as the runtime folder"
fi
if [ ! -e "$runtimeDir" ]; then
    mkdir -p "$(dirname "$runtimeDir")"
    mkdir -m 0700 "$runtimeDir"
fi
if ! runtimeDirIsPrivate; then
    fail "$runtimeDir is not a folder of this user's that only they may write to; refusing to use it as the runtime folder"
fi
chmod 0700 "$runtimeDir"
mkdir -p -m 0700 "$runtimeDir/temp"

# Writes a file of the runtime folder through a new file renamed over it, so
# that no link there is ever followed.
writeRuntimeFile() {
    local name="$1" temporary
    temporary="$(mktemp "$runtimeDir/.$name.XXXXXXXX")"
    cat > "$temporary"
    mv -f -T "$temporary" "$runtimeDir/$name"
}

# Workers never run as root. Started as root, nginx hands requests to workers
# running as "nobody", who serve a copy of the page and the voices made
# readable to them (the originals may lie in folders that only root may
# enter). Otherwise every process runs as the invoking user.
userLine=""
staged=""
removeStagedOnFailure() {
    if [ -n "$staged" ] && [ -z "$(runningPid)" ]; then
        rm -rf "$staged"
        rm -f "$runtimeDir/staged"
    fi
}
trap removeStagedOnFailure EXIT

if [ "$(id -u)" -eq 0 ]; then
    workerUser=nobody
    workerGroup="$(id -gn "$workerUser")"
    userLine="user $workerUser $workerGroup;"

    if [ -n "$(stagedDir)" ]; then
        rm -rf "$(stagedDir)"
    fi
    staged="$(mktemp -d "${TMPDIR:-/tmp}/zezod-service-www.XXXXXXXX")"
    printf '%s\n' "$staged" | writeRuntimeFile staged
    cp -R "$pageDir/." "$staged/page"
    cp -R "$voicesDir/." "$staged/voices"
    chmod -R u=rwX,go=rX "$staged"

    if ! setpriv --reuid="$workerUser" --regid="$workerGroup" --clear-groups \
            test -r "$staged/page/index.html" -a -r "$staged/voices/catalog.json"; then
        fail "$staged can't be read by $workerUser (is ${TMPDIR:-/tmp} closed to others?)"
    fi

    pageDir="$staged/page"
    voicesDir="$staged/voices"
fi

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
    }' "$here/nginx.conf.in" | writeRuntimeFile nginx.conf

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
