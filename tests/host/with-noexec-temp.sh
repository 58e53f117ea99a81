#!/bin/sh
# Runs a command with its temporary folder (TMPDIR) on a file system mounted
# noexec, as hardened machines mount /tmp. The mount lives in a mount
# namespace of its own and goes with the command. Where no mount can be made
# here (no privileges for it), says so and exits 77, which CTest reports as
# skipped; the start from memory is then still checked by the ordinary run.
set -eu

if [ "${ZEZOD_INSIDE_NOEXEC_NAMESPACE:-}" != 1 ]; then
    if ! unshare --mount --propagation private true 2>/dev/null; then
        echo "with-noexec-temp: can't make a mount namespace here; skipped" >&2
        exit 77
    fi
    ZEZOD_INSIDE_NOEXEC_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

temp="$(mktemp -d)"
if ! mount -t tmpfs -o noexec,nosuid,nodev,size=256m zezod-noexec-temp "$temp"; then
    echo "with-noexec-temp: can't mount a noexec tmpfs here; skipped" >&2
    rmdir "$temp"
    exit 77
fi

status=0
TMPDIR="$temp" ZEZOD_TEMP_FOLDER=noexec "$@" || status=$?
umount "$temp"
rmdir "$temp"
exit "$status"
