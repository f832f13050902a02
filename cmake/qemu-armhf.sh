#!/usr/bin/env bash
# Runs a program of the armhf build under qemu-arm, and runs it again when it executes its own argv[0].
#
# Usage: qemu-armhf.sh PROGRAM [ARGS...]
# PRAXEL_QEMU_PREFIX names another cross tree than armhf's, PRAXEL_QEMU_CPU the processor to emulate
# (qemu-armel.sh sets both for the ARMv5 boards).
#
# The host kernel cannot start an ARM program by itself, so a program that executes itself (GoogleTest's
# threadsafe death tests do, with argv[0]) would fail with "Exec format error". The program is therefore
# given as argv[0] a link to this script that bears the program's own name: executing it lands here
# again, with the environment naming the program, and the child runs under qemu-arm as well. Messages
# that name the program (the C library's assertion line) read as they do on the board.
set -u

prefix=${PRAXEL_QEMU_PREFIX:-/usr/arm-linux-gnueabihf}
self=$(readlink -f "${BASH_SOURCE[0]}")

# -L serves the loader and the C library from the cross toolchain's tree. The loader would still take
# libc.so.6 from the multiarch folder first, where the armhf packages put a C library of another build
# than the cross loader, and the two disagree on thread start-up: the search path keeps loader and
# C library of one build.
qemu=(qemu-arm ${PRAXEL_QEMU_CPU:+-cpu "$PRAXEL_QEMU_CPU"} -L "$prefix" -E LD_LIBRARY_PATH=/lib)

# qemu writes a core file of the emulated program into the working folder at every crash or abort; the
# suite aborts on purpose, and the test folders are no place for them.
ulimit -c 0

if [ $# -gt 0 ] && [ -f "$1" ] && [ -x "$1" ]; then
    # A death test that forks without executing has qemu's line (below) in the error output it checks;
    # the threadsafe style executes, and so comes through here. Suites that choose a style keep it.
    export GTEST_DEATH_TEST_STYLE="${GTEST_DEATH_TEST_STYLE:-threadsafe}"
    program=$(readlink -f "$1")
    shift
    export PRAXEL_QEMU_PROGRAM="$program"
    # The link lives beside the program, in a folder of its own; without one argv[0] is this script.
    argv0="$self"
    links="$(dirname "$program")/.qemu-armhf"
    link="$links/$(basename "$program")"
    if mkdir -p "$links" 2>/dev/null && { [ -L "$link" ] || ln -s "$self" "$link" 2>/dev/null || [ -L "$link" ]; }; then
        argv0="$link"
    fi
    exec "${qemu[@]}" -0 "$argv0" "$program" "$@"
fi

if [ -z "${PRAXEL_QEMU_PROGRAM:-}" ]; then
    echo "qemu-armhf.sh: no program to run" >&2
    exit 127
fi

# Here the program has executed itself, and its parent reads this child's whole error output: leave out
# the line that qemu adds when the emulated program dies of a signal, as the board's kernel adds none,
# and die of the same signal, so the parent sees the child end as it would on the board.
exec 3>&1
"${qemu[@]}" -0 "$0" "$PRAXEL_QEMU_PROGRAM" "$@" 2>&1 1>&3 3>&- |
    grep --line-buffered -v -E '^qemu: uncaught target signal [0-9]+ \(.*\) - core dumped$' >&2 3>&-
status=${PIPESTATUS[0]}
exec 3>&-
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
    signal=$((status - 128))
    trap - "$signal"
    kill -"$signal" $$
fi
exit "$status"
