#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need (the window tests drive a
# virtual display with xdotool, take screenshots with ImageMagick and read the clipboard with xclip).
# Safe to run again: apt-get only installs what is missing. --fonts: also what
# scripts/fetch-fonts.sh needs.
set -euo pipefail

packages=(
    build-essential cmake pkgconf dpkg-dev xz-utils patch debian-archive-keyring ccache
    libasound2-dev libfreetype-dev libfontconfig-dev libx11-dev libxext-dev libxrender-dev
    libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    zlib1g-dev libpng-dev libjpeg-dev
    ableton-link-dev libasio-dev libfftw3-dev
    libgtest-dev libgmock-dev libbenchmark-dev librubberband-dev
    xvfb xauth iproute2 util-linux
    xdotool imagemagick xclip
    clang-format
)

# scripts/fetch-fonts.sh, run by hand to refresh the committed fonts, also needs woff2_decompress
# and npm: `install-deps.sh --fonts` adds them.
if [ "${1:-}" = "--fonts" ]; then
    packages+=(woff2)
    command -v npm > /dev/null || packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-deps: missing packages (${missing[*]}); run as root or install them" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
