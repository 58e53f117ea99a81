#!/usr/bin/env bash
# Stops the local page service. Does nothing when it isn't running.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/env.sh"

# Nothing in a runtime folder that someone else could have written is acted on.
if ! runtimeDirIsPrivate; then
    exit 0
fi

removeStaged() {
    local staged
    staged="$(stagedDir)"
    if [ -n "$staged" ]; then
        rm -rf "$staged"
    fi
    rm -f "$runtimeDir/staged"
}

pid="$(runningPid)"
if [ -z "$pid" ]; then
    rm -f "$pidFile"
    removeStaged
    exit 0
fi

kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
fi
rm -f "$pidFile"
removeStaged
printf 'service: stopped (pid %s)\n' "$pid"
