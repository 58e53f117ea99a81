#!/usr/bin/env bash
# Stops the local page service. Does nothing when it isn't running.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/env.sh"

pid="$(runningPid)"
if [ -z "$pid" ]; then
    rm -f "$pidFile"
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
printf 'service: stopped (pid %s)\n' "$pid"
