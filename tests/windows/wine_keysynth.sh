#!/bin/sh
# keysynth.exe under Wine, as the end-to-end tests start a program: the
# exit status is the program's own.
exec wine "$KEYSYNTH_EXE" "$@"
