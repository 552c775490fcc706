#!/usr/bin/env python3
"""What a first look at a card costs: runs `quillo-info` of each BUILD over FOLDER (a media
set from bench/make_media_set.py) with the page cache dropped before every run, ROUNDS times
interleaved, and prints per run the wall time, the bytes the process asked for (rchar) and the
bytes fetched from the disk (read_bytes, which includes the kernel's read-ahead), per file.

    sudo bench/cold_headers.py FOLDER ROUNDS BUILD [BUILD...]

Dropping the page cache needs root (/proc/sys/vm/drop_caches)."""
import json
import os
import subprocess
import sys
import time


def io_counters():
    # A reaped child's counters are added to its parent's.
    out = {}
    with open("/proc/self/io") as f:
        for line in f:
            k, v = line.split(":")
            out[k] = int(v)
    return out


def drop_page_cache():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    folder, rounds, builds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    files = sum(1 for _, _, names in os.walk(folder) for n in names if n.endswith(".mxf"))
    for _ in range(rounds):
        for build in builds:
            drop_page_cache()
            before = io_counters()
            t0 = time.monotonic()
            subprocess.run([os.path.join(build, "tools", "quillo-info"), folder],
                           stdout=subprocess.DEVNULL, check=True)
            wall = time.monotonic() - t0
            after = io_counters()
            with open("/proc/loadavg") as f:
                load = f.read().split()[0]
            print(json.dumps({
                "build": build, "files": files, "wall_s": round(wall, 3),
                "asked_kib_per_file": round((after["rchar"] - before["rchar"]) / files / 1024, 1),
                "disk_kib_per_file": round(
                    (after["read_bytes"] - before["read_bytes"]) / files / 1024, 1),
                "load": float(load)}), flush=True)


if __name__ == "__main__":
    main()
