#!/usr/bin/env bash
# Sets everything up, starts the local page service and opens Zezod's editor
# in the project's own VST3 host. Closing the window stops both, and so does
# stopping this script.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
buildDir="${ZEZOD_BUILD_DIR:-$repo/build}"

if [ -z "${ZEZOD_RUN_PREPARED:-}" ]; then
    "$repo/scripts/setup.sh"
    "$repo/scripts/build.sh" ZezodHost Zezod_VST3

    # The whole script goes onto the private X server, so that the host stays
    # its own child and is stopped with it.
    if [ -z "${DISPLAY:-}" ]; then
        echo "run: no display; running under Xvfb (set DISPLAY to see the window)"
        ZEZOD_RUN_PREPARED=1 exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
    fi
fi

hostPid=""

cleanUp() {
    if [ -n "$hostPid" ]; then
        kill -TERM "$hostPid" 2>/dev/null || true
        wait "$hostPid" 2>/dev/null || true
    fi
    if [ -x "$repo/service/stop.sh" ]; then
        "$repo/service/stop.sh"
    fi
}
trap cleanUp EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -x "$repo/service/start.sh" ]; then
    "$repo/service/start.sh"
fi

host="$buildDir/host/ZezodHost_artefacts/${ZEZOD_BUILD_TYPE:-RelWithDebInfo}/ZezodHost"

# Waited on in the background, so that a signal to this script reaches the
# trap at once and the host is stopped with the service.
"$host" "$@" &
hostPid=$!
status=0
wait "$hostPid" || status=$?
hostPid=""
exit "$status"
