#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (GUI tests under Xvfb).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
buildDir="${ZEZOD_BUILD_DIR:-$repo/build}"

"$repo/scripts/setup.sh"
"$repo/scripts/build.sh"

cd "$buildDir"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    ctest --output-on-failure --no-tests=error "$@"
