#!/usr/bin/env bash
# Installs what is missing, checks the include floors and the format, builds zarn with its tests
# and runs every test.
#
# The tests run inside a private network namespace that has only its loopback interface, so
# nothing they start (Ableton Link, the instance beacon, the OSC server) can reach a real
# network, and under a virtual X display for the window tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/install-deps.sh"
# The cheap checks first: an include against the floors or an unformatted file fails in seconds.
bash "$root/scripts/check-layers.sh"
bash "$root/scripts/check-format.sh"
bash "$root/scripts/build.sh"

jobs=$(nproc)
# Both ThreadSanitizer programs read it: the code that needs no JUCE (tests "tsan.*") and the
# processor with JUCE (tests "tsanplug.*"). Any report fails its test.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="halt_on_error=1 detect_stack_use_after_return=1 strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
run_tests='
    ip link set lo up
    ip link set lo multicast on
    ip route add 224.0.0.0/4 dev lo
    rm -rf "$1/build/test-home"
    exec xvfb-run -a -s "-screen 0 1920x1080x24" \
        ctest --test-dir "$1/build" --output-on-failure --timeout 600 -j "$2"
'

if unshare -n true 2>/dev/null; then
    exec unshare -n bash -ec "$run_tests" run-tests "$root" "$jobs"
fi

echo "test.sh: cannot make a private network namespace here (needs root);" \
     "tests that need one will be skipped" >&2
rm -rf "$root/build/test-home"
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$root/build" --output-on-failure --timeout 600 -j "$jobs"
