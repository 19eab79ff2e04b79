#!/usr/bin/env bash
# What `make test` would install for its private sound servers on machines
# with each sound server: the machine's own, and never a package that would
# replace it. dpkg-query is stood in for by one that knows only the packages
# given for each case; `make -n` prints the plan without running it.
# Usage: server_choice.sh SOURCE_DIR
set -euo pipefail
source=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat >"$fake/dpkg-query" <<'FAKE'
#!/bin/sh
for p; do :; done  # the last argument is the package
case " $KEYSYNTH_FAKE_INSTALLED " in *" $p "*) echo "install ok installed" ;; *) exit 1 ;; esac
FAKE
chmod +x "$fake/dpkg-query"

failed=0
# case: packages installed | servers asked for (none: the machine's) | packages
# to be offered | packages never to be offered
check() {
    local installed=$1 asked=$2 want=$3 never=$4 plan
    # Nothing of a make that runs the tests reaches this one.
    plan=$(cd "$source" && env -u TEST_SOUND_SERVERS -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
        KEYSYNTH_FAKE_INSTALLED="$installed" PATH="$fake:$PATH" \
        make -s -n deps ${asked:+"TEST_SOUND_SERVERS=$asked"} | grep -- '--no-remove' | tail -n 1)
    plan=" $(sed -e 's/.*for p in \([^;]*\);.*/\1/' <<<"$plan") "
    for p in $want; do
        [[ $plan == *" $p "* ]] || { echo "with [$installed] [$asked]: $p is not installed" >&2; failed=1; }
    done
    for p in $never; do
        [[ $plan != *" $p "* ]] || { echo "with [$installed] [$asked]: $p would be installed" >&2; failed=1; }
    done
}
pipewire_set="pipewire pipewire-pulse wireplumber dbus-daemon pulseaudio-utils"
check "pipewire pipewire-pulse wireplumber" "" "$pipewire_set" "pulseaudio pipewire-alsa"
check "pipewire pipewire-alsa" "" "$pipewire_set" "pulseaudio"
check "pipewire pulseaudio" "" "pulseaudio pulseaudio-utils" "pipewire-pulse pipewire-alsa wireplumber"
check "" "" "$pipewire_set" "pulseaudio pipewire-alsa"
check "" "pulseaudio pipewire" "pulseaudio $pipewire_set" "pipewire-alsa"
exit $failed
