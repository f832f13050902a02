#!/usr/bin/env bash
# Runs a program of the armel build under qemu-arm as an ARM926EJ-S (ARMv5TE), through the armhf launcher.
#
# Usage: qemu-armel.sh PROGRAM [ARGS...]      PRAXEL_QEMU_CPU=NAME picks another processor
#
# The settings go through the environment, so a program that executes itself (see qemu-armhf.sh) runs its
# child on the same processor and C library.
export PRAXEL_QEMU_PREFIX=/usr/arm-linux-gnueabi
export PRAXEL_QEMU_CPU="${PRAXEL_QEMU_CPU:-arm926}"
exec "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/qemu-armhf.sh" "$@"
