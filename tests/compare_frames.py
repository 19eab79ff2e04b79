#!/usr/bin/python3
# The engine's frames on another build (the Windows one under Wine, the
# arm64 one under qemu) against this machine's: each key session (the fuzz
# corpus's key scripts, one key per block and all at once, and a long note)
# rendered by both builds' render_keys and compared frame by frame. Prints
# the count per session; fails on any.
#   compare_frames.py RENDER_KEYS EMULATOR OTHER_RENDER_KEYS
# (wine build-windows/.../render_keys.exe, qemu-aarch64 build-arm64/.../render_keys)
import glob
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "fuzz", "corpus", "keys")


def sessions():
    yield "w, 200 blocks", 200, ["w@0"]
    for path in sorted(glob.glob(os.path.join(CORPUS, "*"))):
        with open(path, "rb") as f:
            # Printable keys only: a command line carries them unchanged to
            # either build.
            keys = [chr(b) for b in f.read() if 33 <= b <= 126]
        name = os.path.basename(path)
        yield name + ", a key per block", len(keys) + 16, ["%s@%d" % (k, i) for i, k in enumerate(keys)]
        yield name + ", all keys at once", 24, ["%s@0" % k for k in keys]


def render(argv, path, blocks, keys):
    subprocess.run(argv + [path, str(blocks)] + keys, stdout=subprocess.DEVNULL, check=True)
    return np.fromfile(path, dtype="<u4")  # one frame: both channels


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: compare_frames.py RENDER_KEYS EMULATOR OTHER_RENDER_KEYS")
    here, emulator, other = sys.argv[1:]
    total = differing = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, blocks, keys in sessions():
            a = render([here], os.path.join(tmp, "here.raw"), blocks, keys)
            b = render([emulator, other], os.path.join(tmp, "other.raw"), blocks, keys)
            if len(a) != len(b):
                sys.exit("%s: %d frames here, %d under %s" % (name, len(a), len(b), emulator))
            n = int(np.count_nonzero(a != b))
            print("%-40s %8d frames, %d differ" % (name, len(a), n))
            total += len(a)
            differing += n
    print("all sessions: %d frames, %d differ (under %s against this machine's)" % (total, differing, emulator))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
