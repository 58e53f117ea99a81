# Settings shared by start.sh and stop.sh; each can be overridden from the
# environment (the tests run their own service on another port).
port="${ZEZOD_SERVICE_PORT:-8443}"
hostName="${ZEZOD_SERVICE_HOSTNAME:-localhost}"
runtimeDir="${ZEZOD_SERVICE_RUNTIME_DIR:-${TMPDIR:-/tmp}/zezod-service-$port}"
cacheRoot="${ZEZOD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zezod}"
tlsDir="${ZEZOD_TLS_DIR:-$cacheRoot/tls}"
pidFile="$runtimeDir/nginx.pid"

# The master process of this service, or nothing.
runningPid() {
    local pid
    [ -f "$pidFile" ] || return 0
    pid="$(cat "$pidFile" 2>/dev/null || true)"
    case "$pid" in '' | *[!0-9]*) return 0 ;; esac
    if kill -0 "$pid" 2>/dev/null && grep -qa nginx "/proc/$pid/cmdline" 2>/dev/null; then
        printf '%s\n' "$pid"
    fi
}
