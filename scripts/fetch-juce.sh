#!/usr/bin/env bash
# Fetches JUCE 8 from Debian's own source package and unpacks it with Debian's patches applied,
# then makes a copy with our own patches (cmake/juce/patches) applied on top. The apt
# configuration used here is private: it names only one deb-src line and never touches the
# system's package sources. Prints the path of the patched tree.
#
# fetch-juce.sh --check DIR  succeeds when the JUCE tree DIR carries our patches (a tree given
#                            to CMake as ZARN_JUCE_DIR).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

juce_version="8.0.6+ds-2"
cache_root="${ZARN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zarn-deps}"
patches=("$root"/cmake/juce/patches/*.patch)

if [ "${1:-}" = "--check" ]; then
    for patch_file in "${patches[@]}"; do
        # Applied exactly when it reverses cleanly.
        if ! patch -d "$2" -p1 -R --dry-run --force --silent --fuzz=0 -i "$patch_file" > /dev/null 2>&1; then
            echo "fetch-juce: the JUCE tree $2 lacks our patch ${patch_file#"$root"/}; apply it" \
                 "(patch -d <tree> -p1 -i <patch>), or leave ZARN_JUCE_DIR empty to fetch a patched tree" >&2
            exit 1
        fi
    done
    exit 0
fi

# The tree the build uses keeps one path, so the compiler cache's entries for JUCE's files stay
# valid; a stamp in it names our patches by a hash, so a tree unpacked before them, or patched
# otherwise, is never taken for it. Debian's tree is kept beside it as unpacked, to patch again.
tree="$cache_root/juce-$juce_version"
debian_tree="$cache_root/juce-$juce_version-debian"
key=$(for patch_file in "${patches[@]}"; do basename "$patch_file"; cat "$patch_file"; done | sha256sum | cut -c 1-12)

if [ -f "$tree/.unpacked" ] && [ "$(cat "$tree/.zarn-patches" 2> /dev/null)" = "$key" ]; then
    echo "$tree"
    exit 0
fi

work=
staging=
trap 'rm -rf "$work" "$staging"' EXIT
mkdir -p "$cache_root"

# Each tree is made in a scratch folder beside it and renamed into place when complete, so a
# configure running at the same time never sees half a tree.
put_in_place() {
    if ! mv -T "$1" "$2" 2> /dev/null; then
        [ -f "$2/.unpacked" ] || { rm -rf "$2" && mv -T "$1" "$2"; }
    fi
}

# A tree unpacked before we patched JUCE is Debian's as it came: keep it as that.
if [ ! -f "$debian_tree/.unpacked" ] && [ -f "$tree/.unpacked" ] && [ ! -e "$tree/.zarn-patches" ]; then
    staging=$(mktemp -d "$cache_root/.juce-keeping.XXXXXX")
    cp -a "$tree" "$staging/tree"
    put_in_place "$staging/tree" "$debian_tree"
    rm -rf "$staging"
fi

if [ ! -f "$debian_tree/.unpacked" ]; then
    # The mirror the system's own sources name (deb822 "URIs:" lines or one-line "deb" entries).
    mirror=$( { grep -rhE "^[[:space:]]*URIs:" /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}';
                grep -rhE "^[[:space:]]*deb[[:space:]]" /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
                    | sed -E 's/\[[^]]*\]//' | awk '{print $2}'; } \
              | grep -E "^https?://.*/debian/?$" | head -n 1 || true)
    if [ -z "$mirror" ]; then
        echo "fetch-juce: the system's package sources name no Debian archive (a URI ending in /debian)" \
             "to take JUCE's source package from; add one, or give CMake ZARN_JUCE_DIR" >&2
        exit 1
    fi

    work=$(mktemp -d)
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.list.d" "$work/preferences.d"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$work/sources.list"

    apt_options=(
        -o "Dir::Etc::SourceList=$work/sources.list"
        -o "Dir::Etc::SourceParts=$work/sources.list.d"
        -o "Dir::Etc::Preferences=$work/preferences"
        -o "Dir::Etc::PreferencesParts=$work/preferences.d"
        -o "Dir::State::Lists=$work/lists"
        -o "Dir::Cache=$work/cache"
        -o "Debug::NoLocking=1"
    )

    apt-get "${apt_options[@]}" update -qq >&2
    if ! (cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq "juce=$juce_version" >&2); then
        echo "fetch-juce: Debian's trixie suite no longer offers juce=$juce_version; update the pinned version" >&2
        exit 1
    fi

    staging=$(mktemp -d "$cache_root/.juce-unpacking.XXXXXX")
    (cd "$work" && dpkg-source -x --no-check juce_*.dsc "$staging/tree" >&2)

    if ! grep -q "JUCE_INCLUDE_ZLIB_CODE 0" "$staging/tree/modules/juce_core/juce_core.h"; then
        echo "fetch-juce: Debian's patches did not apply to JUCE $juce_version" >&2
        exit 1
    fi
    touch "$staging/tree/.unpacked"
    put_in_place "$staging/tree" "$debian_tree"
    rm -rf "$staging"
fi

staging=$(mktemp -d "$cache_root/.juce-patching.XXXXXX")
cp -a "$debian_tree" "$staging/tree"
rm -f "$staging/tree/.unpacked"
for patch_file in "${patches[@]}"; do
    if ! patch -d "$staging/tree" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -r - -i "$patch_file" >&2; then
        echo "fetch-juce: our patch ${patch_file#"$root"/} no longer applies to JUCE $juce_version; update it" >&2
        exit 1
    fi
done
echo "$key" > "$staging/tree/.zarn-patches"
touch "$staging/tree/.unpacked"
# The tree in place (unpatched, or patched otherwise) steps aside for the new one; the copy keeps
# every file's time, so a build only compiles again what a patch changed.
mv -T "$tree" "$staging/old" 2> /dev/null || true
put_in_place "$staging/tree" "$tree"
echo "$tree"
