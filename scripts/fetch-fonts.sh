#!/usr/bin/env bash
# Fetches the typefaces the window embeds and writes them, each with its licence, as TrueType
# files into resources/fonts/. The build embeds what is committed there; run this only to
# refresh them. Package sources are the ones this system's npm and apt are configured with.
#
#   Geist Regular, Medium, SemiBold   the npm package "geist" (TTF as shipped)
#   Mona Sans Regular                 the npm package "@fontsource/mona-sans" (WOFF2, Latin
#                                     subset, weight 400), unpacked to TTF by woff2_decompress
#   DSEG7 Classic Bold                Debian's package fonts-dseg
#
# Versions are pinned, so a second run writes the same bytes: the first run records their
# SHA-256 sums in resources/fonts/fonts.sha256 and every later run checks against them.
#
# Needs npm, apt-get, dpkg-deb and woff2_decompress (Debian's woff2): scripts/install-deps.sh
# --fonts installs the last.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/resources/fonts"

geistVersion=1.10.0
monaSansVersion=5.3.0
dsegVersion=0.46-1

for tool in npm apt-get dpkg-deb woff2_decompress sha256sum; do
    if ! command -v "$tool" > /dev/null; then
        echo "fetch-fonts: $tool is missing (scripts/install-deps.sh --fonts installs what Debian has)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# npm pack downloads a package's tarball without installing anything.
(cd "$work" && npm pack --silent "geist@$geistVersion" "@fontsource/mona-sans@$monaSansVersion" > /dev/null)
mkdir -p "$work/geist" "$work/mona"
tar -xzf "$work/geist-$geistVersion.tgz" -C "$work/geist"
tar -xzf "$work/fontsource-mona-sans-$monaSansVersion.tgz" -C "$work/mona"

for style in Regular Medium SemiBold; do
    cp "$work/geist/package/dist/fonts/geist-sans/Geist-$style.ttf" "$out/Geist-$style.ttf"
done
cp "$work/geist/package/LICENSE.txt" "$out/Geist-LICENSE.txt"

cp "$work/mona/package/files/mona-sans-latin-400-normal.woff2" "$work/MonaSans-Regular.woff2"
woff2_decompress "$work/MonaSans-Regular.woff2" > /dev/null
cp "$work/MonaSans-Regular.ttf" "$out/MonaSans-Regular.ttf"
cp "$work/mona/package/LICENSE" "$out/MonaSans-LICENSE.txt"

# apt-get download fetches the .deb into the current folder; no root needed.
(cd "$work" && apt-get download -qq "fonts-dseg=$dsegVersion")
dpkg-deb -x "$work"/fonts-dseg_*.deb "$work/dseg"
cp "$work/dseg/usr/share/fonts/truetype/dseg/DSEG7Classic-Bold.ttf" "$out/DSEG7Classic-Bold.ttf"
cp "$work/dseg/usr/share/doc/fonts-dseg/copyright" "$out/DSEG-LICENSE.txt"

cd "$out"
files=(Geist-Regular.ttf Geist-Medium.ttf Geist-SemiBold.ttf MonaSans-Regular.ttf DSEG7Classic-Bold.ttf)
if [ -f fonts.sha256 ]; then
    if ! sha256sum --quiet -c fonts.sha256; then
        echo "fetch-fonts: the fetched fonts differ from the recorded ones (fonts.sha256);" \
             "delete that file to accept the new ones" >&2
        exit 1
    fi
else
    sha256sum "${files[@]}" > fonts.sha256
fi
echo "fetch-fonts: wrote ${files[*]} and their licences to resources/fonts/"
