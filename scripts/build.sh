#!/usr/bin/env bash
# Configures and builds zarn into build/ (Release). Extra arguments name targets to build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# ccache hits from any clone of the repository only with these settings (JUCE uses __TIME__).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
# JUCE builds its helper tool at configure time, with one job unless told otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
if [ $# -gt 0 ]; then
    for target in "$@"; do
        cmake --build "$root/build" --target "$target"
    done
else
    cmake --build "$root/build"
fi
