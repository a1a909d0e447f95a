#!/usr/bin/env bash
# Builds the gallery program and draws every widget of the window's look, in each of its states
# and at pixel densities 1 and 2, into PNG files, so the look can be seen without a host.
#
# Usage: scripts/gallery.sh [output folder, default build/gallery]
# Runs under a virtual X display (xvfb-run) when there is no display, as CI does.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$root/build/gallery}")

bash "$root/scripts/build.sh" zarn_gallery
program="$root/build/tests/ui/zarn_gallery"

if [ -z "${DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
    xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$out"
else
    "$program" "$out"
fi
echo "gallery: open the PNG files in $out (gallery.txt lists them)"
