#!/usr/bin/env bash
# Prepares the local page service: the page's npm packages, the built page and
# the voice files. Quick when everything is already in place.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
pageDir="$repo/page"

log() { printf 'service: %s\n' "$*"; }

asRoot() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian's nodejs comes without npm; other node builds bring their own.
if ! command -v npm >/dev/null 2>&1; then
    log "installing npm"
    asRoot env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi

installed="$pageDir/node_modules/.package-lock.json"
if [ ! -f "$installed" ] || [ "$pageDir/package-lock.json" -nt "$installed" ]; then
    log "installing the page's npm packages"
    (cd "$pageDir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

if [ ! -f "$pageDir/dist/index.html" ] \
    || [ -n "$(find "$pageDir/src" "$pageDir/build.mjs" "$pageDir/package-lock.json" -newer "$pageDir/dist/index.html" -print -quit)" ]; then
    (cd "$pageDir" && node build.mjs)
else
    log "page already built"
fi

node "$here/generate-voices.mjs"
