#!/usr/bin/env bash
# Fetches JUCE 8 from Debian's own source package and unpacks it with Debian's patches applied.
# The apt configuration used here is private: it names only one deb-src line and never touches
# the system's package sources. Prints the path of the unpacked tree.
set -euo pipefail

juce_version="8.0.6+ds-2"
cache_root="${ZARN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zarn-deps}"
tree="$cache_root/juce-$juce_version"

if [ -f "$tree/.unpacked" ]; then
    echo "$tree"
    exit 0
fi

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
trap 'rm -rf "$work"' EXIT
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

mkdir -p "$cache_root"
rm -rf "$tree"
(cd "$work" && dpkg-source -x --no-check juce_*.dsc "$tree" >&2)

if ! grep -q "JUCE_INCLUDE_ZLIB_CODE 0" "$tree/modules/juce_core/juce_core.h"; then
    echo "fetch-juce: Debian's patches did not apply to $tree" >&2
    exit 1
fi
touch "$tree/.unpacked"
echo "$tree"
