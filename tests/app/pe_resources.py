#!/usr/bin/env python3
"""Says what resources a Windows program carries, from the file alone:
  pe_resources.py PROGRAM.exe
prints one line "types: <ids>" (the resource types present, by number:
3 icon, 14 icon group, 16 version, 24 manifest, ...) and, with a version
resource, "version: a.b.c.d" (its fixed file version) and
"product: <ProductVersion string>". Exits 1 when the file is no PE program."""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        return 1
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return 1
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    spans = []
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((rva, max(size, raw_size), raw))

    def at(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address outside every section")

    base = at(resource_rva)

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield name, target

    types = {name: target for name, target in entries(0) if not name & 0x80000000}
    print("types:", " ".join(str(t) for t in sorted(types)))
    if 16 not in types:
        return 0
    # Type -> first name -> first language -> the data entry.
    offset = types[16]
    while offset & 0x80000000:
        offset = next(iter(entries(offset & 0x7FFFFFFF)))[1]
    rva, size = struct.unpack_from("<II", data, base + offset)
    blob = data[at(rva):at(rva) + size]
    fixed = blob.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", blob, fixed + 8)
    print("version: %d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
    key = "ProductVersion\0".encode("utf-16-le")
    start = blob.find(key) + len(key)
    start += start % 4  # the value starts on a 32-bit boundary
    end = blob.find(b"\0\0", start)
    end += (end - start) % 2
    print("product:", blob[start:end].decode("utf-16-le"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
