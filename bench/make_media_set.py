#!/usr/bin/env python3
"""Builds a large set of Avid-style MXF files from the fixtures, for benchmarks.

    make_media_set.py DEST COUNT [--per-folder N]

Copies the clips of fixtures/mxf/card_A and reel_HiRes again and again until COUNT files
exist under DEST (in numbered sub-folders of N files, like Avid's MXF/1, MXF/2). Every copy
is a clip of its own: its package name and its package UMIDs are patched in place (same
lengths, so every KLV length and offset stays valid), so copies neither group together nor
conflict. Only the first bytes of each file (the header partition) are written; the rest is
a hole, so the set costs little disk however large its files look. With --holes, the runs
of zeros in the header (the fill after the last set) are holes too: a file then costs about
what its metadata holds, for sets of 100,000 files.
"""
import argparse
import os
import re
import sys

FIXTURES = os.environ.get(
    "QUILLO_FIXTURES_DIR",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "media"))
SOURCES = ("card_A", "reel_HiRes")
HEAD_BYTES = 288 * 1024  # the header metadata and then some
# A package UMID: SMPTE label, length 0x13, instance number 0; the material number follows.
UMID_PREFIX = bytes.fromhex("060a2b340101010101010f0013000000")
NAME = re.compile(r"^(?P<base>.+?)\.(?P<track>[AV]\d\d)\.(?P<uuid>[0-9A-Fa-f]{8})\.mxf$")


def clips():
    """{(folder, base name): [file paths]} of the source fixtures."""
    out = {}
    for folder in SOURCES:
        d = os.path.join(FIXTURES, "mxf", folder)
        for name in sorted(os.listdir(d)):
            m = NAME.match(name)
            if m:
                out.setdefault((folder, m["base"]), []).append(os.path.join(d, name))
    return out


def renamed(base, k):
    # Four characters of the name become the copy number: the same length, a distinct name.
    return base[:4] + f"{k:04d}" + base[8:]


def patch(data, base, new_base, k):
    data = data.replace(base.encode("utf-16-be"), new_base.encode("utf-16-be"))
    tag = k.to_bytes(4, "big")
    out = bytearray(data)
    at = out.find(UMID_PREFIX)
    while at >= 0:
        out[at + 16:at + 20] = tag
        at = out.find(UMID_PREFIX, at + 16)
    return bytes(out)


BLOCK = 4096


def write_with_holes(out, data):
    # Whole blocks of zeros are skipped over; reading them gives zeros all the same.
    zero = bytes(BLOCK)
    for at in range(0, len(data), BLOCK):
        block = data[at:at + BLOCK]
        if block != zero[:len(block)]:
            out.seek(at)
            out.write(block)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dest")
    ap.add_argument("count", type=int)
    ap.add_argument("--per-folder", type=int, default=500)
    ap.add_argument("--holes", action="store_true", help="leave zero blocks of the header unwritten")
    a = ap.parse_args()
    source = clips()
    if not source:
        sys.exit(f"no fixtures under {FIXTURES}/mxf")
    heads = {}
    for files in source.values():
        for f in files:
            with open(f, "rb") as fh:
                heads[f] = (fh.read(HEAD_BYTES), os.path.getsize(f))
    written = 0
    k = 0
    while written < a.count:
        k += 1
        if k >= 10000:
            sys.exit("at most 9,999 copies of each clip")
        for (_, base), files in source.items():
            new_base = renamed(base, k)
            for f in files:
                if written >= a.count:
                    break
                folder = os.path.join(a.dest, str(written // a.per_folder + 1))
                os.makedirs(folder, exist_ok=True)
                head, size = heads[f]
                name = os.path.basename(f).replace(base, new_base, 1)
                path = os.path.join(folder, name)
                with open(path, "wb") as out:
                    data = patch(head, base, new_base, k)
                    if a.holes:
                        write_with_holes(out, data)
                    else:
                        out.write(data)
                    out.truncate(size)
                written += 1
    print(f"{written} files in {a.dest}")


if __name__ == "__main__":
    main()
