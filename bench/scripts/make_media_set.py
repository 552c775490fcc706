#!/usr/bin/env python3
"""Builds a folder of N Avid OP-Atom files for the whole-process benchmarks.

    make_media_set.py FIXTURES_MXF_DIR COUNT OUT_DIR

Each package is the three files of one card_A fixture clip (V01, A01, A02) with its
package name replaced, in every place the header stores it (UTF-16BE), by a distinct name
of the same length, so that every package of the set is a package of its own. Files go
into sub-folders of at most 999 files, as on a camera card. OUT_DIR must not exist yet;
build it outside the repository (under /tmp).
"""
import os
import sys

CLIP = "PRJ_A001_0116_10h24m02s-1"
FILES = ("V01.82779BFD", "A01.A8CDF688", "A02.8194C5AC")


def main():
    fixtures, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sources = [open(os.path.join(fixtures, "card_A", f"{CLIP}.{f}.mxf"), "rb").read()
               for f in FILES]
    old = CLIP.encode("utf-16-be")
    if any(old not in s for s in sources):
        sys.exit("package name not found in the fixture headers")
    os.makedirs(out)
    for n in range(count):
        package = n // len(FILES)
        track = n % len(FILES)
        name = (f"BN{package:07d}_" + CLIP)[: len(CLIP)]
        folder = os.path.join(out, f"card{n // 999:03d}")
        os.makedirs(folder, exist_ok=True)
        data = sources[track].replace(old, name.encode("utf-16-be"))
        kind, uid = FILES[track].split(".")
        path = os.path.join(folder, f"{name}.{kind}.{package:08X}.mxf")
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
