#!/usr/bin/env bash
# Installs everything the build, the tests and the local page service need.
# Safe to run again: every step skips what is already in place.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
juceDebianVersion="8.0.6+ds-2"
# shellcheck source=juce-tree.sh
source "$here/juce-tree.sh"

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
    libxtst-dev
    libjpeg-dev libpng-dev zlib1g-dev libflac-dev libvorbis-dev
    libsqlite3-dev sqlite3
    xvfb xauth x11-utils imagemagick locales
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
    if [ -f "$juceSourceDir/modules/juce_core/juce_core.h" ]; then
        log "JUCE $juceVersion already in $juceSourceDir"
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
    rm -rf "$juceSourceDir.partial"
    (cd "$work" && dpkg-source -x "juce_$juceDebianVersion.dsc" "$juceSourceDir.partial" >/dev/null)
    mv "$juceSourceDir.partial" "$juceSourceDir"
    log "JUCE $juceVersion unpacked to $juceSourceDir"
}

# Our own fixes to JUCE, applied to a fresh copy of Debian's tree whenever
# the set of patches changes. Each patch says at its head what it mends.
applyJucePatches() {
    if [ -f "$juceDir/.zezod-patches" ] && [ "$(cat "$juceDir/.zezod-patches")" = "$(jucePatchList)" ]; then
        log "patched JUCE already in $juceDir"
        return
    fi
    local work patchFile name
    for patchFile in "$jucePatchesDir"/*.patch; do
        if ! jucePatchNames | grep -qxF "$(basename "$patchFile")"; then
            echo "setup: $(basename "$patchFile") is missing from $jucePatchesDir/series" >&2
            exit 1
        fi
    done
    work="$(mktemp -d "$juceDir.partial.XXXXXX")"
    cp -a "$juceSourceDir/." "$work/"
    while IFS= read -r name; do
        log "patching JUCE: $name"
        if ! patch -p1 -N -s -f --no-backup-if-mismatch -d "$work" < "$jucePatchesDir/$name"; then
            rm -rf "$work"
            echo "setup: $name does not apply to JUCE $juceVersion" >&2
            exit 1
        fi
    done < <(jucePatchNames)
    jucePatchList > "$work/.zezod-patches"
    rm -rf "$juceDir"
    mv -T "$work" "$juceDir"
    log "patched JUCE in $juceDir"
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

# The tests play a host in the "C" locale whose environment names a locale
# that writes numbers with a decimal comma, as on a German desktop.
setupTestLocale() {
    if locale -a 2>/dev/null | grep -qixF de_DE.utf8; then
        log "locale de_DE.UTF-8 already installed"
        return
    fi
    log "generating the locale de_DE.UTF-8"
    asRoot localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

installPackages
setupTestLocale
fetchJuce
applyJucePatches
setupCertificates
if [ -x "$repo/service/setup.sh" ]; then
    ZEZOD_JUCE_DIR="$juceDir" "$repo/service/setup.sh"
fi
log "done"
