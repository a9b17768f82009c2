#!/usr/bin/env bash
# Makes the release archive of the Windows programs:
#   dist/tessary-upgrade-<version>-<arch>.zip and, beside it, its SHA-256 in
#   dist/tessary-upgrade-<version>-<arch>.zip.sha256 (the form sha256sum -c
#   checks).
# The archive holds the programs of the preset's release build (preset
# <arch>-release: optimised, assertions kept, stripped, no build paths or
# link time stamps), a read-me for Windows users (from
# docs/release-readme.txt) and the licences of the runtime libraries linked
# into the programs (the MinGW-w64 runtime with its threads library, GCC's
# libgcc and libstdc++): their copyright files and every licence text those
# point to. Texts are in CR LF, the licences in UTF-8 with a byte order mark
# (so that Notepad reads their names right). The entries are sorted and carry
# the time SOURCE_DATE_EPOCH gives, by default that of the last commit, so
# that the same sources give the same archive byte for byte
# (scripts/check-release-reproducible.sh checks it).
#
#   scripts/make-release.sh [win32|win64]   (default win32, the one to ship)
#
# Configures and builds the release preset when needed (from scratch it takes
# several minutes). Prints the archive's path.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-win32}
case $arch in
  win32) doc=mingw-w64-i686-dev ;;
  win64) doc=mingw-w64-x86-64-dev ;;
  *) echo "make-release: unknown preset '$arch' (win32 or win64)" >&2; exit 2 ;;
esac
preset=$arch-release
build=build/$preset

# The programs in the archive, each a target of the cross build: the window
# program and the console program.
programs=(tessary-upgrade tessary-upgrade-console)

version=$(sed -n 's/^project(tessary_upgrade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "make-release: no version in CMakeLists.txt" >&2; exit 1; }
# No compiler launcher: a compiler cache may hand the compiler other paths
# than the build's (relative ones), which the path maps would not catch.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
[[ -f $build/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}" >/dev/null
email=$(sed -n 's/^TESSARY_SUPPORT_EMAIL:STRING=//p' "$build/CMakeCache.txt")

name=tessary-upgrade-$version-$arch
mkdir -p dist
archive=dist/$name.zip
stamp=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}

files=()
for program in "${programs[@]}"; do files+=("$build/$program.exe=$program.exe"); done
python3 - "$archive" "$stamp" "$version" "$arch" "$email" \
  "docs/release-readme.txt" "/usr/share/doc/$doc/copyright" \
  "/usr/share/doc/gcc-mingw-w64-base/copyright" "${files[@]}" <<'PY'
import os, re, sys, time, zipfile
archive, stamp, version, arch, email, readme, mingw, gcc = sys.argv[1:9]
programs = sys.argv[9:]
when = time.gmtime(max(int(stamp), 315532800))[:6]
BOM = b"\xef\xbb\xbf"

def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")

entries = {}
for entry in programs:
    source, name = entry.split("=", 1)
    entries[name] = open(source, "rb").read()
text = crlf(open(readme, "rb").read()).decode("ascii")
for key, value in (("@VERSION@", version), ("@ARCH@", arch), ("@EMAIL@", email)):
    text = text.replace(key, value)
entries["README.txt"] = text.encode("ascii")

# Each copyright file, and the licence texts it names under
# /usr/share/common-licenses (each once, by the name of the text itself:
# "GPL" is a link to "GPL-3").
texts = {}
for name, path in (("mingw-w64-runtime.txt", mingw), ("gcc-runtime-libraries.txt", gcc)):
    data = open(path, "rb").read()
    for ref in re.findall(rb"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])", data):
        target = os.path.realpath("/usr/share/common-licenses/" + ref.decode())
        if os.path.isfile(target):
            texts[os.path.basename(target)] = open(target, "rb").read()
    note = (b"The licence texts that this file names under /usr/share/common-licenses/ "
            b"are in this folder, as <name>.txt.\n\n")
    entries["licences/" + name] = BOM + crlf(note + data)
for name, data in texts.items():
    entries["licences/" + name + ".txt"] = BOM + crlf(data)

with zipfile.ZipFile(archive + ".part", "w") as z:
    for name in sorted(entries):
        info = zipfile.ZipInfo(name, when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        info.create_system = 3
        z.writestr(info, entries[name])
PY
mv "$archive.part" "$archive"
(cd dist && sha256sum "$name.zip" >"$name.zip.sha256")
echo "$archive"
