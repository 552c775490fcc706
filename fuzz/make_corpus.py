#!/usr/bin/env python3
"""Writes the fuzz seed corpora into a build folder.

extract/: the seeds kept in the repository, a minimal hand-made MXF header, and the header
partition of every fixture MXF file (cut after its header metadata), with variants: run-in
before it, a header byte count of 0, and cuts inside the partition pack and the primer.
parse_regxml/: the kept seeds, the reference RegXML documents, and our writer's document of
every fixture file.
"""
import argparse
import pathlib
import shutil
import struct
import subprocess

PARTITION_PREFIX = bytes.fromhex("060e2b34020501010d010201")


def ber(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def klv(key_hex, value):
    return bytes.fromhex(key_hex) + ber(len(value)) + value


def read_ber(data, at):
    first = data[at]
    if first < 0x80:
        return first, at + 1
    n = first & 0x7F
    return int.from_bytes(data[at + 1:at + 1 + n], "big"), at + 1 + n


FILL_PREFIX = bytes.fromhex("060e2b34010101")


def header_partition(data):
    """The header partition's bytes up to its last triplet that is not fill."""
    start = data.find(PARTITION_PREFIX[:7])
    if start < 0:
        return None
    length, value_at = read_ber(data, start + 16)
    (header_bytes,) = struct.unpack(">Q", data[value_at + 32:value_at + 40])
    limit = min(len(data), value_at + length + (header_bytes if header_bytes else 65536))
    at = value_at + length
    last = at
    while at + 17 <= limit:
        key = data[at:at + 16]
        n, v = read_ber(data, at + 16)
        at = v + n
        is_fill = key.startswith(FILL_PREFIX) and key[9:13] == bytes.fromhex("01021001")
        if not is_fill and at <= limit:
            last = at
    return data[start:last], value_at - start


def minimal_mxf():
    """Partition pack, primer and a Preface -> ContentStorage -> MaterialPackage chain."""
    op_atom = bytes.fromhex("060e2b34040101020d01020110030000")
    uid = lambda n: bytes([0x40 + n]) + bytes(14) + bytes([n])
    tags = {
        0x3C0A: "060e2b34010101010101150200000000",  # InstanceUID
        0x3B03: "060e2b34010101020601010402010000",  # ContentStorage
        0x3B09: "060e2b34010101050102020300000000",  # OperationalPattern
        0x1901: "060e2b34010101020601010405010000",  # Packages
        0x4401: "060e2b34010101010101151000000000",  # PackageUID
        0x4402: "060e2b34010101010103030201000000",  # Name
    }
    primer = struct.pack(">II", len(tags), 18) + b"".join(
        struct.pack(">H", t) + bytes.fromhex(ul) for t, ul in tags.items())
    item = lambda tag, value: struct.pack(">HH", tag, len(value)) + value
    umid = bytes.fromhex("060a2b340101010101010f0013000000") + bytes(range(16))
    name = "Seed clip".encode("utf-16-be")
    sets = (
        klv("060e2b34025301010d01010101012f00",
            item(0x3C0A, uid(1)) + item(0x3B03, uid(2)) + item(0x3B09, op_atom)) +
        klv("060e2b34025301010d01010101011800",
            item(0x3C0A, uid(2)) + item(0x1901, struct.pack(">II", 1, 16) + uid(3))) +
        klv("060e2b34025301010d01010101013600",
            item(0x3C0A, uid(3)) + item(0x4401, umid) + item(0x4402, name)))
    primer_klv = klv("060e2b34020501010d01020101050100", primer)
    header_bytes = len(primer_klv) + len(sets)
    pack = struct.pack(">HHIQQQQQIQI", 1, 3, 1, 0, 0, 0, header_bytes, 0, 0, 0, 1)
    pack += op_atom + struct.pack(">II", 0, 16)
    return klv("060e2b34020501010d01020101020400", pack) + primer_klv + sets


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixtures", required=True, type=pathlib.Path)
    ap.add_argument("--seeds", required=True, type=pathlib.Path)
    ap.add_argument("--regxml-tool", required=True)
    ap.add_argument("--out", required=True, type=pathlib.Path)
    args = ap.parse_args()

    extract = args.out / "extract"
    documents = args.out / "parse_regxml"
    for d in (extract, documents):
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)
    for kind, target in (("extract", extract), ("parse_regxml", documents)):
        for seed in sorted((args.seeds / kind).glob("*")):
            shutil.copy(seed, target / seed.name)
    (extract / "minimal.mxf").write_bytes(minimal_mxf())

    mxf_files = sorted(args.fixtures.glob("mxf/**/*.mxf")) + sorted(args.fixtures.glob("regxml/*.mxf"))
    for i, path in enumerate(mxf_files):
        data = path.read_bytes()
        stem = f"{i:02d}_{path.stem[:24]}"
        found = header_partition(data)
        if found is None:
            (extract / f"{stem}.mxf").write_bytes(data[:4096])
            continue
        header, value_at = found
        (extract / f"{stem}.mxf").write_bytes(header)
        if i % 4 == 0:
            (extract / f"{stem}_runin.mxf").write_bytes(b"\x00" * 100 + header)
            zero = bytearray(header)
            zero[value_at + 32:value_at + 40] = bytes(8)
            (extract / f"{stem}_hbc0.mxf").write_bytes(bytes(zero))
            (extract / f"{stem}_cut_pack.mxf").write_bytes(header[:value_at + 40])
            (extract / f"{stem}_cut_primer.mxf").write_bytes(header[:value_at + 200])
        xml = subprocess.run([args.regxml_tool, str(path)], capture_output=True).stdout
        if xml:
            (documents / f"{stem}.xml").write_bytes(xml)
    for ref in sorted(args.fixtures.glob("regxml/*.xml")):
        shutil.copy(ref, documents / f"ref_{ref.name}")


if __name__ == "__main__":
    main()
