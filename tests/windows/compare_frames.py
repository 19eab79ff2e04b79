#!/usr/bin/python3
# The engine's frames on Windows against Linux's: each key session (the
# fuzz corpus's key scripts, one key per block and all at once, and a long
# note) rendered by both builds' render_keys, the Windows one under Wine,
# and compared frame by frame. Prints the count per session; fails on any.
#   compare_frames.py LINUX_RENDER_KEYS WINDOWS_RENDER_KEYS.exe
import glob
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "fuzz", "corpus", "keys")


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
    linux, windows = sys.argv[1], sys.argv[2]
    total = differing = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, blocks, keys in sessions():
            a = render([linux], os.path.join(tmp, "linux.raw"), blocks, keys)
            b = render(["wine", windows], os.path.join(tmp, "windows.raw"), blocks, keys)
            if len(a) != len(b):
                sys.exit("%s: %d frames on Linux, %d on Windows" % (name, len(a), len(b)))
            n = int(np.count_nonzero(a != b))
            print("%-40s %8d frames, %d differ" % (name, len(a), n))
            total += len(a)
            differing += n
    print("all sessions: %d frames, %d differ" % (total, differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
