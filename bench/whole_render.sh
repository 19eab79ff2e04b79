#!/usr/bin/env bash
# The whole-process cost of rendering a played note offline, frame by frame
# against batched: the best of five runs each, and their ratio.
# Usage: bench/whole_render.sh [path/to/keysynth_render_session] [seconds of sound] [keys]
set -euo pipefail
bin=${1:-build/bench/keysynth_render_session}
seconds=${2:-60}
keys=${3:-w}
[ -x "$bin" ] || {
    echo "whole_render: no program at $bin" >&2
    exit 1
}
best() {
    local fastest=""
    for _ in 1 2 3 4 5; do
        local start end took
        start=$(date +%s%N)
        "$bin" "$seconds" "$1" "$keys" 2>/dev/null
        end=$(date +%s%N)
        took=$(((end - start) / 1000000))
        if [ -z "$fastest" ] || [ "$took" -lt "$fastest" ]; then fastest=$took; fi
    done
    echo "$fastest"
}
frames=$(best frames)
batches=$(best batches)
echo "whole process, ${seconds} s of sound after '${keys}': frame by frame ${frames} ms, batched ${batches} ms," \
    "$(awk -v a="$frames" -v b="$batches" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }')x faster"
