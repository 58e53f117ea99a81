# Sourced by the set-up and build scripts: where JUCE lives in the cache.
# Debian's source is kept as unpacked, and each set of the project's patches
# gets a patched copy of its own, named after the patches' checksums, so that
# checkouts with different patches never share, or half-patch, one tree.
# Needs $repo.

juceVersion="8.0.6"
cacheRoot="${ZEZOD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zezod}"
juceSourceDir="$cacheRoot/juce-$juceVersion-debian"
jucePatchesDir="$repo/scripts/juce-patches"

# One line per patch, "checksum  name", in name order. The configure step
# computes the same list and compares it with the one the set-up wrote into
# the patched tree.
jucePatchList() {
    (cd "$jucePatchesDir" && LC_ALL=C sha256sum -- *.patch)
}

juceDir="$cacheRoot/juce-$juceVersion-$(jucePatchList | sha256sum | cut -c1-12)"
