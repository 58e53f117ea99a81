#!/usr/bin/env bash
# Configures and builds the plug-in, the project's host, the tests and the
# benchmarks, or only the targets named as arguments.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
buildDir="${ZEZOD_BUILD_DIR:-$repo/build}"
jobs="${ZEZOD_JOBS:-$(nproc)}"
# shellcheck source=juce-tree.sh
source "$repo/scripts/juce-tree.sh"

# Paths inside the checkout are hashed relative to it, so that another clone
# on the same machine (CI's, for one) reuses the compiled objects.
export CCACHE_BASEDIR="$repo"
export CCACHE_NOHASHDIR=true

cmake -S "$repo" -B "$buildDir" -G Ninja \
    -DCMAKE_BUILD_TYPE="${ZEZOD_BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DZEZOD_JUCE_DIR="$juceDir" \
    -DZEZOD_TLS_DIR="$cacheRoot/tls" \
    ${ZEZOD_CMAKE_ARGS:-} >/dev/null

if [ "$#" -gt 0 ]; then
    cmake --build "$buildDir" --parallel "$jobs" --target "$@"
else
    cmake --build "$buildDir" --parallel "$jobs"
fi
