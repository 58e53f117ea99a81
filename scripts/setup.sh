#!/usr/bin/env bash
# Installs everything the build, the tests and the local page service need.
# Safe to run again: every step skips what is already in place.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
cacheRoot="${ZEZOD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zezod}"
juceVersion="8.0.6"
juceDebianVersion="8.0.6+ds-2"
juceDir="$cacheRoot/juce-$juceVersion"

log() { printf 'setup: %s\n' "$*"; }

asRoot() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-gnutls-dev libasound2-dev
    libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libjpeg-dev libpng-dev zlib1g-dev libflac-dev libvorbis-dev
    libsqlite3-dev sqlite3
    xvfb xauth x11-utils imagemagick
    dpkg-dev patch ca-certificates curl
    mkcert libnss3-tools
    nginx-light espeak-ng python3
    nodejs chromium
)

installPackages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        log "Debian packages already installed"
        return
    fi
    log "installing ${missing[*]}"
    asRoot apt-get update -qq
    asRoot env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The machine's own Debian mirror, read from its sources entry, so that no
# registry host is written down here.
debianMirror() {
    local uri=""
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
        uri="$(awk '/^URIs:/ { for (i = 2; i <= NF; ++i) if ($i !~ /security/) { print $i; exit } }' /etc/apt/sources.list.d/*.sources)"
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri="$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)"
    fi
    [ -n "$uri" ] || { echo "setup: no Debian mirror found in the apt sources" >&2; exit 1; }
    printf '%s\n' "$uri"
}

# Bookworm packages JUCE 7 only; the next Debian release packages 8.0.6 as a
# source package whose patches link the system codec libraries. Its binary
# packages need a newer glibc, so only the source is taken and JUCE's own
# CMake builds juceaide from it.
fetchJuce() {
    if [ -f "$juceDir/modules/juce_core/juce_core.h" ]; then
        log "JUCE $juceVersion already in $juceDir"
        return
    fi
    local work
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' RETURN
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$cacheRoot"
    printf 'deb-src %s trixie main\n' "$(debianMirror)" > "$work/sources.list"
    local aptOptions=(
        -o "Dir::Etc::SourceList=$work/sources.list"
        -o "Dir::Etc::SourceParts=/dev/null"
        -o "Dir::State::Lists=$work/lists"
        -o "Dir::Cache=$work/cache"
        -o "APT::Sandbox::User=root"
    )
    log "fetching JUCE source package $juceDebianVersion"
    apt-get "${aptOptions[@]}" update -qq
    (cd "$work" && apt-get "${aptOptions[@]}" source --download-only -qq "juce=$juceDebianVersion")
    rm -rf "$juceDir.partial"
    (cd "$work" && dpkg-source -x "juce_$juceDebianVersion.dsc" "$juceDir.partial" >/dev/null)
    mv "$juceDir.partial" "$juceDir"
    log "JUCE $juceVersion unpacked to $juceDir"
}

# Our own fixes to JUCE, applied on top of Debian's patches (each once).
#  - linux-webview-utf8: the Linux web view's pipe to its WebKit process sized
#    messages in characters but sent UTF-8 bytes, and read the page's messages
#    as plain ASCII, so any non-ASCII text between page and editor was lost.
#  - linux-webview-child-exit: the WebKit process read its closed pipe in an
#    endless loop when its host died, spinning a CPU core for good.
#  - linux-xembed-deleted-owner: a resize of the web engine's window queued a
#    message that used the embedding component even after it was deleted,
#    which crashed the host when an editor closed right after a resize.
applyJucePatches() {
    local patchFile
    for patchFile in "$repo"/scripts/juce-patches/*.patch; do
        [ -e "$patchFile" ] || continue
        if patch -p1 -R --dry-run -s -f -d "$juceDir" < "$patchFile" >/dev/null 2>&1; then
            continue
        fi
        log "patching JUCE: $(basename "$patchFile")"
        patch -p1 -N -s -f -d "$juceDir" < "$patchFile"
    done
}

# A local certificate authority, trusted system-wide (WebKitGTK and curl read
# the system store), and a certificate for the local page service.
setupCertificates() {
    local tlsDir="$cacheRoot/tls"
    export CAROOT="$cacheRoot/mkcert-ca"

    if [ ! -f "$CAROOT/rootCA.pem" ] || [ ! -f /usr/local/share/ca-certificates/zezod-local-ca.crt ]; then
        log "creating and trusting the local certificate authority"
        mkdir -p "$CAROOT"
        TRUST_STORES=system mkcert -install >/dev/null 2>&1 || true
        asRoot install -m 0644 "$CAROOT/rootCA.pem" /usr/local/share/ca-certificates/zezod-local-ca.crt
        asRoot update-ca-certificates >/dev/null
    fi

    if [ ! -f "$tlsDir/localhost.pem" ]; then
        log "issuing the certificate for localhost"
        mkdir -p "$tlsDir"
        mkcert -cert-file "$tlsDir/localhost.pem" -key-file "$tlsDir/localhost-key.pem" localhost 127.0.0.1 ::1 >/dev/null 2>&1
    fi
}

installPackages
fetchJuce
applyJucePatches
setupCertificates
if [ -x "$repo/service/setup.sh" ]; then
    "$repo/service/setup.sh"
fi
log "done"
