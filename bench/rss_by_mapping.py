#!/usr/bin/python3
# Where a running process's resident memory is: /proc/PID/smaps summed by
# what each mapping belongs to (library families, window buffers, heap,
# thread stacks). Usage: bench/rss_by_mapping.py PID...
import collections
import os
import re
import sys

# First match wins; names are mapped file paths.
FAMILIES = [
    ("SDL 1.2 and SDL2", r"/libSDL"),
    ("X11, xcb, xkbcommon", r"/libX|/libxcb|/libxkbcommon|/libxshmfence"),
    ("Mesa, GL, DRM, GBM", r"/libGL|/libEGL|/libgbm|/libdrm|_dri\.so|/libLLVM|/libglapi|/libvulkan"),
    ("wayland, libdecor", r"/libwayland|/libdecor"),
    ("ALSA", r"/libasound"),
    ("PortAudio", r"/libportaudio"),
    ("JACK (with Berkeley DB)", r"/libjack|/libdb-"),
    ("libpulse and what it loads", r"/libpulse|pulsecommon|/libsndfile|/libFLAC|/libvorbis|/libopus|/libogg|/libmpg123"
     r"|/libmp3lame|/libsystemd|/libgcrypt|/libgpg-error|/liblz4|/liblzma|/libzstd|/libcap\.|/libasyncns|/libdbus"
     r"|/libsamplerate|memfd:pulseaudio"),
    ("C and C++ runtime", r"/libc\.so|/libm\.so|/libstdc\+\+|/libgcc_s|/ld-linux|/libpthread"),
    ("locale", r"/usr/lib/locale/|gconv"),
    ("window framebuffer (X shared memory)", r"^/SYSV"),
    ("heap", r"^\[heap\]$"),
    ("main thread stack", r"^\[stack\]$"),
]
MB = 1024


def summary(pid):
    rss = collections.Counter()
    exe = os.readlink("/proc/%s/exe" % pid)
    name, size = "", 0
    with open("/proc/%s/smaps" % pid) as f:
        for line in f:
            m = re.match(r"^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$", line)
            if m:
                name, size = m.group(3).strip(), (int(m.group(2), 16) - int(m.group(1), 16)) // 1024
                continue
            if not line.startswith("Rss:"):
                continue
            family = next((f for f, rx in FAMILIES if name and re.search(rx, name)), None)
            if family is None:
                if name:
                    family = "the program itself" if name == exe else "other files"
                elif size in (8192, 8188):  # glibc's default thread stack, its guard page apart
                    family = "thread stacks"
                elif size >= MB:
                    family = "anonymous blocks of 1 MB or more (surfaces, textures)"
                else:
                    family = "other anonymous memory"
            rss[family] += int(line.split()[1])
    return rss


def comm(pid):
    with open("/proc/%s/comm" % pid) as f:
        return f.read().strip()


def main():
    for pid in sys.argv[1:]:
        rss = summary(pid)
        print("%s (pid %s): %.1f MB resident" % (comm(pid), pid, sum(rss.values()) / MB))
        for family, kb in rss.most_common():
            if kb > 0:
                print("  %6.2f MB  %s" % (kb / MB, family))


if __name__ == "__main__":
    main()
