# Settings shared by start.sh and stop.sh; each can be overridden from the
# environment (the tests run their own service on another port).
port="${ZEZOD_SERVICE_PORT:-8443}"
hostName="${ZEZOD_SERVICE_HOSTNAME:-localhost}"
cacheRoot="${ZEZOD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zezod}"
tlsDir="${ZEZOD_TLS_DIR:-$cacheRoot/tls}"

# The runtime folder holds the configuration that nginx loads, its pid file
# and its logs, so it is private to the user: in the session's own runtime
# folder where there is one, otherwise in the user's cache; never a name that
# anyone could create first in a shared folder.
if [ -n "${ZEZOD_SERVICE_RUNTIME_DIR:-}" ]; then
    runtimeDir="$ZEZOD_SERVICE_RUNTIME_DIR"
elif [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ ! -L "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ]; then
    runtimeDir="$XDG_RUNTIME_DIR/zezod-service-$port"
else
    runtimeDir="$cacheRoot/service-$port"
fi
pidFile="$runtimeDir/nginx.pid"

# Whether the runtime folder can only hold what this user put there: a real
# folder (not a link), owned by the user, that nobody else may write to.
runtimeDirIsPrivate() {
    local mode
    [ -d "$runtimeDir" ] && [ ! -L "$runtimeDir" ] && [ -O "$runtimeDir" ] || return 1
    mode="$(stat -c %a "$runtimeDir")" || return 1
    [ $((8#$mode & 8#022)) -eq 0 ]
}

# The master process of this service, or nothing. A pid file that someone
# else could have written names nothing.
runningPid() {
    local pid
    runtimeDirIsPrivate || return 0
    [ -f "$pidFile" ] && [ ! -L "$pidFile" ] || return 0
    pid="$(cat "$pidFile" 2>/dev/null || true)"
    case "$pid" in '' | *[!0-9]*) return 0 ;; esac
    if kill -0 "$pid" 2>/dev/null && grep -qa nginx "/proc/$pid/cmdline" 2>/dev/null; then
        printf '%s\n' "$pid"
    fi
}

# The copy of the page and the voices that workers running as another user
# serve (see start.sh), or nothing.
stagedDir() {
    local dir
    runtimeDirIsPrivate || return 0
    [ -f "$runtimeDir/staged" ] && [ ! -L "$runtimeDir/staged" ] || return 0
    dir="$(cat "$runtimeDir/staged" 2>/dev/null || true)"
    case "$dir" in /*/zezod-service-www.*) ;; *) return 0 ;; esac
    if [ -d "$dir" ] && [ ! -L "$dir" ] && [ -O "$dir" ]; then
        printf '%s\n' "$dir"
    fi
}
