#!/bin/sh
# The arm64 keysynth under qemu-user, as the end-to-end tests start a
# program: no binfmt registration needed, and the exit status is the
# program's own.
exec qemu-aarch64 "$KEYSYNTH_ARM64" "$@"
