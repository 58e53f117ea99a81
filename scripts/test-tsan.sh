#!/usr/bin/env bash
# Builds the worker and library database tests with ThreadSanitizer in a
# build directory of their own (build-tsan) and runs them under Xvfb.
# Races that TSan reports inside JUCE or the desktop libraries, not in the
# project's code, are listed in tests/tsan.supp.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
buildDir="${ZEZOD_TSAN_BUILD_DIR:-$repo/build-tsan}"
targets=(WorkerTests FileDatabaseTests)

ZEZOD_BUILD_DIR="$buildDir" \
ZEZOD_CMAKE_ARGS="-DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF" \
    bash "$repo/scripts/build.sh" "${targets[@]}"

export TSAN_OPTIONS="suppressions=$repo/tests/tsan.supp halt_on_error=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0

for target in "${targets[@]}"; do
    binary="$(find "$buildDir/tests" -type f -name "$target" -perm -u+x | head -n 1)"
    echo "== $target"
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$binary" "$@" || status=1
done

exit "$status"
