#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the project's own data.

    make_seeds.py SOURCE_ROOT OUT_DIR

OUT_DIR/<target>/ gets one file per seed, in the input layout that target's
source file describes (a flag byte, then parts separated by the marker of
fuzz/fuzz_support.h). Sources: the sample Palm folders (samples/palm), the
2.0 tables, the xBase reference tables, the 3.0 library fixtures and the
datasource.ini fixtures (tests/fixtures). OUT_DIR is emptied first.
"""
import hashlib
import shutil
import sys
from pathlib import Path

MARK = b"=#PART#="


def parts(*items):
    return MARK.join(items)


def write(out, target, data):
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def find_ignoring_case(folder, name):
    for p in folder.iterdir():
        if p.name.lower() == name.lower():
            return p
    return None


def table_folders(root):
    folders = sorted((root / "samples" / "palm").glob("*/tessary"))
    folders.append(root / "tests" / "fixtures" / "tessary20" / "basic")
    return folders


def xbase_table_seeds(root, out):
    folders = table_folders(root) + [root / "tests" / "fixtures" / "xbase_reference"]
    for folder in folders:
        for dbf in sorted(folder.glob("*.dbf")):
            dbt = find_ignoring_case(folder, dbf.stem + ".dbt")
            body = dbf.read_bytes()
            if dbt is not None:
                body = parts(body, dbt.read_bytes())
            for flags in (0x00, 0x01, 0x16):
                write(out, "fuzz_xbase_table", bytes([flags]) + body)


def ntx_seeds(root, out):
    for ntx in sorted((root / "tests" / "fixtures" / "xbase_reference").glob("*.ntx")):
        write(out, "fuzz_ntx_index", ntx.read_bytes())


def tessary20_seeds(root, out):
    for folder in table_folders(root):
        contents = folder / "Contents.dbf"
        items = [contents.read_bytes(), (folder / "Contents.dbt").read_bytes()]
        for dbf in sorted(folder.glob("*.dbf")):
            if dbf.name == "Contents.dbf":
                continue
            dbt = find_ignoring_case(folder, dbf.stem + ".dbt")
            items += [dbf.stem.encode(), dbf.read_bytes(), dbt.read_bytes() if dbt else b""]
        for flags in (0x00, 0x02, 0x07):
            write(out, "fuzz_tessary20_store", bytes([flags]) + parts(*items))


def libraries(root):
    base = root / "tests" / "fixtures" / "file_store"
    return sorted(p for p in base.iterdir() if (p / "Library.txt").is_file())


def library_files(library):
    for path in sorted(library.rglob("*")):
        if path.is_file():
            yield path.relative_to(library).as_posix(), path.read_bytes()


def file_store_seeds(root, out):
    for library in libraries(root):
        items = []
        for rel, data in library_files(library):
            items += [rel.encode(), data]
        for flags in (0x00, 0x01, 0x02, 0x33, 0x46):
            write(out, "fuzz_file_store", bytes([flags]) + parts(*items))


def without_crlf(data):
    return data.replace(b"\r\n", b"\n")


def page_map_seeds(root, out):
    for library in libraries(root):
        for book in sorted(p for p in library.iterdir() if p.is_dir()):
            page_map = book / "_PageMap.txt"
            if not page_map.is_file():
                continue
            pages = [without_crlf(p.read_bytes()[80:]) for p in sorted(book.glob("[0-9]*.txt"))]
            for flags in (0x00, 0x01, 0x06):
                head = (10).to_bytes(4, "little") + bytes([flags])
                write(out, "fuzz_page_map", head + parts(without_crlf(page_map.read_bytes()), *pages))


def text_record_seeds(root, out):
    for library in libraries(root):
        for book in sorted(p for p in library.iterdir() if p.is_dir()):
            synch = book / "_SynchProperties.txt"
            if synch.is_file():
                write(out, "fuzz_text_records", b"\x00" + synch.read_bytes())
            for page in sorted(book.glob("[0-9]*.txt")):
                write(out, "fuzz_text_records", b"\x00" + page.read_bytes()[:80])
            bits = book / "_PageSyncBits.txt"
            if bits.is_file():
                for line in bits.read_bytes().splitlines():
                    write(out, "fuzz_text_records", b"\x00" + line.partition(b":")[2])
            intrinsic = book / "_IntrinsicProperties.txt"
            if intrinsic.is_file():
                for sizes in (0x1D, 0x35, 0x7F):
                    write(out, "fuzz_text_records", bytes([sizes]) + intrinsic.read_bytes())


def datasource_ini_seeds(root, out):
    for ini in sorted((root / "tests" / "fixtures" / "datasource_ini").glob("*.ini")):
        data = ini.read_bytes()
        if data.startswith(b"\xff\xfe"):
            write(out, "fuzz_datasource_ini", b"\x03" + data[2:])
        else:
            write(out, "fuzz_datasource_ini", b"\x02" + data)
    # Entries that name the library the target lays out ("lib", relative to
    # its temp folder), as a plain, a deferred and a mirror entry.
    made = [
        "2.1\r\n1\r\nMy Collection\r\n3\r\nlib\r\n\r\n0\r\n",
        "2.1\r\n2\r\nOne\r\n2\r\nlib\r\n\r\n1\r\nTwo\r\n4\r\nlib\r\n\r\n0\r\n",
        "2.1\r\n1\r\nMirror\r\n10\r\nlib\r\nsync\r\n\r\n",
        "2.1\r\n1\r\nOld\r\n5\r\nt20\r\n\r\n\r\n",
    ]
    for text in made:
        write(out, "fuzz_datasource_ini", b"\x02" + text.encode())
        write(out, "fuzz_datasource_ini", b"\x03" + text.encode("utf-16-le"))


def main():
    root, out = Path(sys.argv[1]), Path(sys.argv[2])
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    xbase_table_seeds(root, out)
    ntx_seeds(root, out)
    tessary20_seeds(root, out)
    file_store_seeds(root, out)
    page_map_seeds(root, out)
    text_record_seeds(root, out)
    datasource_ini_seeds(root, out)


if __name__ == "__main__":
    main()
