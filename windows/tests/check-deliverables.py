#!/usr/bin/env python3
"""Checks the Windows programs as they land in dist/, without building
anything: stripped of symbols, no time stamp in the PE header, and no path of
the machine that built them (the source and build trees, the kit's cache, the
home folder) in their bytes, as 8-bit text or as UTF-16.

usage: check-deliverables.py PROGRAM... -- FOLDER...
"""
import struct
import sys


def pe_header(data):
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return offset + 4


def problems(path, folders):
    with open(path, "rb") as f:
        data = f.read()
    coff = pe_header(data)
    if coff is None:
        yield "not a PE program"
        return
    _machine, _sections, stamp, _symbols_at, symbols = struct.unpack_from("<HHIII", data, coff)
    if stamp != 0:
        yield f"its PE header carries a time stamp ({stamp})"
    # strip may leave the table's offset behind with no symbol in it.
    if symbols:
        yield f"not stripped ({symbols} symbols)"
    for folder in folders:
        for text in (folder.encode("utf-8"), folder.encode("utf-16-le")):
            at = data.find(text)
            if at >= 0:
                yield f"holds the build machine's folder {folder} at byte {at}"
                break


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    programs = argv[1:split]
    # A folder is searched with its final "/", so that /root does not match
    # /rootkit; the root folder itself is no folder of the build.
    folders = sorted({f.rstrip("/") + "/" for f in argv[split + 1:] if f.strip("/")})
    failed = False
    for program in programs:
        found = list(problems(program, folders))
        for problem in found:
            print(f"FAIL {program}: {problem}")
        failed |= bool(found)
        if not found:
            print(f"ok   {program}: stripped, no time stamp, none of {len(folders)} build folders")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
