#!/usr/bin/env python3
"""Interleaved whole-process timings: each round runs every command once, in turn, so that
the machine's load falls on all of them alike; prints the median, the fastest run and the
ratio of each median to the first command's.

    interleaved.py [--rounds N] [--warmup N] [--cold] -- NAME=COMMAND ...

--cold drops the page cache, dentries and inodes before every run (needs root). Commands
run through /bin/sh with their output discarded.
"""
import argparse
import statistics
import subprocess
import time


def drop_caches():
    subprocess.run("sync", shell=True, check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--cold", action="store_true")
    ap.add_argument("commands", nargs="+")
    args = ap.parse_args()
    named = [c.split("=", 1) for c in args.commands]
    times = {name: [] for name, _ in named}
    for r in range(args.warmup + args.rounds):
        for name, cmd in named:
            if args.cold:
                drop_caches()
            t0 = time.perf_counter()
            subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, check=True)
            elapsed = time.perf_counter() - t0
            if r >= args.warmup:
                times[name].append(elapsed)
    base = statistics.median(times[named[0][0]])
    print(f"| command | median | fastest | runs | median / {named[0][0]} |")
    print("|---|---|---|---|---|")
    for name, _ in named:
        m = statistics.median(times[name])
        print(f"| {name} | {m * 1000:.1f} ms | {min(times[name]) * 1000:.1f} ms | "
              f"{len(times[name])} | {m / base:.2f} |")


if __name__ == "__main__":
    main()
