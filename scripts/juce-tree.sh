# Sourced by the set-up and build scripts: where JUCE lives in the cache.
# Debian's source is kept as unpacked, and each set of the project's patches
# gets a patched copy of its own, named after the patches' checksums, so that
# checkouts with different patches never share, or half-patch, one tree.
# Needs $repo.

juceVersion="8.0.6"
cacheRoot="${ZEZOD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zezod}"
juceSourceDir="$cacheRoot/juce-$juceVersion-debian"
jucePatchesDir="$repo/scripts/juce-patches"

# The patches in the order they apply: one name a line in "series", as quilt
# keeps them, since a later fix may build on an earlier one's lines. A line
# counts without the spaces around it, and blank lines and lines that start
# with "#" name nothing; the configure step (CMakeLists.txt) reads the list by
# the same rule, or it would refuse the tree made from it.
jucePatchNames() {
    sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^$/d' -e '/^#/d' "$jucePatchesDir/series"
}

# One line per patch, "checksum  name", in the order they apply. The
# configure step computes the same list and compares it with the one the
# set-up wrote into the patched tree. A name without its patch file fails.
jucePatchList() {
    local name
    (cd "$jucePatchesDir" && jucePatchNames | while IFS= read -r name; do
        if [ ! -f "$name" ]; then
            echo "$jucePatchesDir/series names $name, but there is no such patch" >&2
            exit 1
        fi
        sha256sum -- "$name"
    done)
}

if ! jucePatchListNow="$(jucePatchList)"; then
    exit 1
fi
juceDir="$cacheRoot/juce-$juceVersion-$(printf '%s\n' "$jucePatchListNow" | sha256sum | cut -c1-12)"
unset jucePatchListNow
