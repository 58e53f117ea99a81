#!/usr/bin/env bash
# Renews the README's screenshots of the editor, made under Xvfb in the
# project's host: docs/editor-page.png (the page, with the local service
# running) and docs/editor-offline.png (the offline panel, service stopped).
# Build first: scripts/build.sh ZezodHost Zezod_VST3. Stops everything it
# starts (host, service, Xvfb), also when a step fails.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
buildDir="${ZEZOD_BUILD_DIR:-$repo/build}"
buildType="${ZEZOD_BUILD_TYPE:-RelWithDebInfo}"
host="$buildDir/host/ZezodHost_artefacts/$buildType/ZezodHost"
plugin="$buildDir/Zezod_artefacts/$buildType/VST3/Zezod.vst3"
cacheRoot="${ZEZOD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zezod}"
docs="$repo/docs"
port=8443
# The page draws after the engine starts and the catalog arrives; a screenshot
# only needs a generous pause, not a signal.
settle="${ZEZOD_SCREENSHOT_WAIT:-10}"

log() { printf 'screenshots: %s\n' "$*"; }
fail() { printf 'screenshots: %s\n' "$*" >&2; exit 1; }

# Everything below runs on a private X server that xvfb-run stops on exit.
if [ -z "${ZEZOD_SCREENSHOTS_ON_XVFB:-}" ]; then
    for needed in "$host" "$plugin"; do
        [ -e "$needed" ] || fail "$needed is missing; run scripts/build.sh ZezodHost Zezod_VST3 first"
    done
    command -v import >/dev/null || fail "imagemagick's import is missing; run scripts/setup.sh first"
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        fail "port $port is already in use; the editor's page address is fixed to it"
    fi
    export ZEZOD_SCREENSHOTS_ON_XVFB=1 ZEZOD_TLS_DIR="${ZEZOD_TLS_DIR:-$cacheRoot/tls}"
    exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/zezod-screenshots.XXXXXX")"
export ZEZOD_SERVICE_PORT="$port" ZEZOD_SERVICE_RUNTIME_DIR="$work/service"
hostPid=""

stopHost() {
    if [ -n "$hostPid" ]; then
        kill -TERM "$hostPid" 2>/dev/null || true
        wait "$hostPid" 2>/dev/null || true
        hostPid=""
    fi
}

cleanUp() {
    stopHost
    "$repo/service/stop.sh" >/dev/null || true
    rm -rf "$work"
}
trap cleanUp EXIT
trap 'exit 1' INT TERM

# A fresh home: the library starts empty and nothing of the user's is touched.
mkdir -p "$work/home"
export HOME="$work/home"

# Opens the editor, waits for it to draw and saves the 950x660 editor.
shoot() {
    local target="$1" window="" geometry
    "$host" "$plugin" >"$work/host.log" 2>&1 &
    hostPid=$!

    for _ in $(seq 100); do
        window="$(xwininfo -root -tree | awk '/"Zezod": / { print $1; exit }')"
        [ -n "$window" ] && break
        kill -0 "$hostPid" 2>/dev/null || { cat "$work/host.log" >&2; fail "the host quit"; }
        sleep 0.2
    done
    [ -n "$window" ] || fail "the editor's window never appeared"

    sleep "$settle"
    kill -0 "$hostPid" 2>/dev/null || { cat "$work/host.log" >&2; fail "the host quit"; }

    # The web engine draws into windows of its own, so the screen is grabbed
    # where the editor's window lies rather than the window alone.
    geometry="$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print "950x660+" x "+" y }')"
    mkdir -p "$docs"
    import -window root -crop "$geometry" +repage "$target"
    log "wrote $target"
    stopHost
}

"$repo/service/start.sh"
shoot "$docs/editor-page.png"

"$repo/service/stop.sh"
shoot "$docs/editor-offline.png"
