#!/usr/bin/env bash
# Sets everything up, starts the local page service and opens Zezod's editor
# in the project's own VST3 host. Closing the window stops both.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
buildDir="${ZEZOD_BUILD_DIR:-$repo/build}"

"$repo/scripts/setup.sh"
"$repo/scripts/build.sh" ZezodHost Zezod_VST3

if [ -x "$repo/service/start.sh" ]; then
    "$repo/service/start.sh"
    trap '"$repo/service/stop.sh"' EXIT
fi

host="$buildDir/host/ZezodHost_artefacts/${ZEZOD_BUILD_TYPE:-RelWithDebInfo}/ZezodHost"

if [ -n "${DISPLAY:-}" ]; then
    "$host" "$@"
else
    echo "run: no display; running under Xvfb (set DISPLAY to see the window)"
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$host" "$@"
fi
