#!/usr/bin/env bash
# Checks that every C++ file under src/, tests/ and bench/ is formatted as .clang-format says.
# Fails with the list of files that are not; `clang-format -i <file>` formats one in place.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if ! command -v clang-format > /dev/null; then
    echo "check-format: clang-format is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
# Other versions of clang-format lay out some constructs differently from the one the tree was
# formatted with.
version=$(clang-format --version | sed -n -E 's/.*version ([0-9]+).*/\1/p')
if [ "$version" != "14" ]; then
    echo "check-format: warning: clang-format $version here; the tree is formatted with version 14" >&2
fi

# Prints the name of every file that clang-format would change, several files at a time.
unformatted=$(find src tests bench -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 -r -n 8 -P "$(nproc)" sh -c '
        for file; do
            clang-format --style=file --dry-run -Werror "$file" > /dev/null 2>&1 || echo "$file"
        done' check-format | sort)

if [ -n "$unformatted" ]; then
    echo "check-format: $(echo "$unformatted" | wc -l) file(s) differ from .clang-format:" >&2
    echo "$unformatted" | sed 's/^/    /' >&2
    echo "check-format: format them with: clang-format -i <file>..." >&2
    exit 1
fi
echo "check-format: every file under src/, tests/ and bench/ is formatted"
