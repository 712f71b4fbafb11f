#!/usr/bin/env python3
"""Writes small seed corpora for the fuzz targets: well-formed PE32 and PE32+
images (sole import of the client library, a code section), manifests and
digests, so the fuzzer starts from inputs that reach the deep paths."""
import os
import struct
import sys


def pe_image(machine, libraries):
    pe32 = machine == 0x014C
    optional_size = 224 if pe32 else 240
    lfanew = 0x80
    sections = []
    # .text at 0x1000 (file 0x400), .idata at 0x2000 (file 0x600)
    idata = bytearray(20 * (len(libraries) + 1))
    for i, name in enumerate(libraries):
        struct.pack_into('<I', idata, 20 * i + 12, 0x2000 + len(idata))
        idata += name.encode() + b'\0'
    sections.append((b'.text', 0x1000, 0x400, b'\x90' * 64 + b'\xc3', 0x60000020))
    sections.append((b'.idata', 0x2000, 0x600, bytes(idata), 0xC0000040))
    image = bytearray(0x800)
    image[0:2] = b'MZ'
    struct.pack_into('<i', image, 60, lfanew)
    image[lfanew:lfanew + 4] = b'PE\0\0'
    coff = lfanew + 4
    struct.pack_into('<HHIIIHH', image, coff, machine, len(sections), 0, 0, 0, optional_size, 0x22)
    opt = coff + 20
    struct.pack_into('<H', image, opt, 0x010B if pe32 else 0x020B)
    struct.pack_into('<I', image, opt + (92 if pe32 else 108), 16)
    struct.pack_into('<I', image, opt + (104 if pe32 else 120), 0x2000)
    table = opt + optional_size
    for i, (name, va, raw_at, raw, flags) in enumerate(sections):
        struct.pack_into('<8sIIIIIIHHI', image, table + 40 * i, name, max(len(raw), 1), va, len(raw), raw_at,
                         0, 0, 0, 0, flags)
        image[raw_at:raw_at + len(raw)] = raw
    return bytes(image)


def main(out):
    seeds = {
        'pe_image': {
            'pe32-sole': pe_image(0x014C, ['VUVozero.dll']),
            'pe32plus-sole': pe_image(0x8664, ['vuvozero.DLL']),
            'pe32plus-two': pe_image(0x8664, ['KERNEL32.dll', 'VUVozero.dll']),
        },
        'sha1_hex': {
            'lower': b'a9993e364706816aba3e25717850c26c9cd0d89d',
            'upper': b'A9993E364706816ABA3E25717850C26C9CD0D89D',
            'short': b'a9993e36',
        },
        'update_manifest': {
            'full': b'{"sha1":"a9993e364706816aba3e25717850c26c9cd0d89d","url":"https://h/VUVozero.dll"}',
            'no-url': b'{"sha1":"A9993E364706816ABA3E25717850C26C9CD0D89D","extra":[1,2.5e3,null,true]}',
            'array': b'[{"sha1":"x"}]',
        },
    }
    for target, files in seeds.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
