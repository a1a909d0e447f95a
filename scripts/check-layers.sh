#!/usr/bin/env bash
# Checks the floors of src/ (ARCHITECTURE.md): a file includes only files of its own folder or of
# a folder on a lower floor. Two folders on one floor (stretch and memory, state and params) do
# not include each other, except that memory/ builds layer fitting on stretch/'s sinc kernel.
# The window (ui/) is a small house of its own with the same rule between its rooms: look, then
# widgets, then tapes and header, then panels, midi and osc, then shell.
# Prints every include that breaks this and fails; tests and benchmarks may include anything.
#
# Usage: scripts/check-layers.sh [source root, default: the repository's src/]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
src="${1:-$root/src}"

declare -A floor=(
    [platform]=1
    [core]=2
    [stretch]=3 [memory]=3
    [state]=4 [params]=4
    [clock]=5
    [worker]=6
    [engine]=7
    [control]=8
    [remote]=9
    [session]=10
    [plugin]=11
    [ui]=12
)

declare -A room=(
    [look]=1
    [widgets]=2
    [tapes]=3 [header]=3
    [panels]=4 [midi]=4 [osc]=4
    [shell]=5
)

failures=0
report()
{
    echo "${src##*/}/$1" >&2
    failures=$((failures + 1))
}

# Within ui/: the room of the including file against the room of the included one.
check_room()
{
    local file=$1 line=$2 included=$3 target=$4
    local ownRoom otherRoom
    ownRoom=$(cut -d/ -f2 <<< "$file")
    otherRoom=$(cut -d/ -f2 <<< "$target")
    [ "$ownRoom" = "$otherRoom" ] && return
    if [ -z "${room[$ownRoom]:-}" ]; then
        report "$file: ui/$ownRoom is not a room of the window (add it to scripts/check-layers.sh)"
    elif [ -z "${room[$otherRoom]:-}" ]; then
        report "$file:$line: includes $included from ui/$otherRoom, which is not a room of the window"
    elif [ "${room[$otherRoom]}" -gt "${room[$ownRoom]}" ]; then
        report "$file:$line: includes $included (ui/$otherRoom) from a lower room, ui/$ownRoom"
    elif [ "${room[$otherRoom]}" -eq "${room[$ownRoom]}" ]; then
        report "$file:$line: includes $included (ui/$otherRoom) from ui/$ownRoom, in a room beside it"
    fi
}

cd "$src"
while IFS= read -r -d '' file; do
    file="${file#./}"
    own="${file%%/*}"
    if [ "$own" = "$file" ] || [ -z "${floor[$own]:-}" ]; then
        report "$file: its folder has no floor (add it to scripts/check-layers.sh)"
        continue
    fi

    # Every #include "…" or <…> that names a file of src/: relative to src/ or to the file's folder.
    while IFS=: read -r line included; do
        if [ -f "${file%/*}/$included" ]; then
            target="${file%/*}/$included"
            [[ "$target" == *../* ]] && target=$(realpath -m --relative-to=. "$target")
        elif [ -f "$included" ]; then
            target="$included"
        else
            continue
        fi
        other="${target%%/*}"
        if [ "$other" = "$own" ]; then
            [ "$own" = ui ] && check_room "$file" "$line" "$included" "$target"
            continue
        fi
        # Layer fitting and resampling in memory/ are built on stretch/'s sinc kernel.
        [ "$own/$other" = "memory/stretch" ] && continue
        if [ -z "${floor[$other]:-}" ]; then
            report "$file:$line: includes $included from $other/, which has no floor"
        elif [ "${floor[$other]}" -gt "${floor[$own]}" ]; then
            report "$file:$line: includes $included ($other/, floor ${floor[$other]}) from $own/ (floor ${floor[$own]})"
        elif [ "${floor[$other]}" -eq "${floor[$own]}" ]; then
            report "$file:$line: includes $included ($other/) from $own/, on the same floor ${floor[$own]}"
        fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' "$file" |
             sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1:\2/' || true)
done < <(find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$failures" -gt 0 ]; then
    echo "check-layers: $failures file(s) or include(s) break the floors of ARCHITECTURE.md" >&2
    exit 1
fi
echo "check-layers: every include in $src keeps to its floor"
