#!/usr/bin/env bash
# Makes the release archive of the Windows program:
#   dist/tessary-upgrade-<version>-<arch>.zip and, beside it, its SHA-256 in
#   dist/tessary-upgrade-<version>-<arch>.zip.sha256 (the form sha256sum -c
#   checks).
# The archive holds the programs of the cross build, a short read-me with
# Windows line ends (from docs/release-readme.txt) and the licence texts of
# the runtime libraries linked into the programs (the MinGW-w64 runtime with
# its threads library, GCC's libgcc and libstdc++). Its entries carry the
# date of the last commit, so the same sources give the same bytes.
#
#   scripts/make-release.sh [win32|win64]   (default win32, the one to ship)
#
# Configures and builds the preset's programs when needed (a cross build from
# scratch takes several minutes). Prints the archive's path.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-win32}
case $preset in
  win32) triplet=i686-w64-mingw32 doc=mingw-w64-i686-dev ;;
  win64) triplet=x86_64-w64-mingw32 doc=mingw-w64-x86-64-dev ;;
  *) echo "make-release: unknown preset '$preset' (win32 or win64)" >&2; exit 2 ;;
esac
build=build/$preset

# The programs in the archive, each a target of the cross build: the window
# program and the console program.
programs=(tessary-upgrade tessary-upgrade-console)

version=$(sed -n 's/^project(tessary_upgrade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "make-release: no version in CMakeLists.txt" >&2; exit 1; }
[[ -f $build/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}" >/dev/null
email=$(sed -n 's/^TESSARY_SUPPORT_EMAIL:STRING=//p' "$build/CMakeCache.txt")

name=tessary-upgrade-$version-$preset
mkdir -p dist
archive=dist/$name.zip
stamp=$(git log -1 --format=%ct 2>/dev/null || echo 315532800)

files=()
for program in "${programs[@]}"; do files+=("$build/$program.exe=$program.exe"); done
python3 - "$archive" "$stamp" "$version" "$preset" "$email" \
  "docs/release-readme.txt" "/usr/share/doc/$doc/copyright" \
  "/usr/share/doc/gcc-mingw-w64-base/copyright" "${files[@]}" <<'PY'
import sys, time, zipfile
archive, stamp, version, arch, email, readme, mingw, gcc = sys.argv[1:9]
programs = sys.argv[9:]
when = time.gmtime(max(int(stamp), 315532800))[:6]

def crlf(path):
    text = open(path, "rb").read().replace(b"\r\n", b"\n")
    return text.replace(b"\n", b"\r\n")

def add(z, name, data):
    info = zipfile.ZipInfo(name, when)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    z.writestr(info, data)

with zipfile.ZipFile(archive + ".part", "w") as z:
    for entry in programs:
        source, name = entry.split("=", 1)
        add(z, name, open(source, "rb").read())
    text = crlf(readme).decode("ascii")
    for key, value in (("@VERSION@", version), ("@ARCH@", arch), ("@EMAIL@", email)):
        text = text.replace(key, value)
    add(z, "README.txt", text.encode("ascii"))
    add(z, "licences/mingw-w64-runtime.txt", crlf(mingw))
    add(z, "licences/gcc-runtime-libraries.txt", crlf(gcc))
PY
mv "$archive.part" "$archive"
(cd dist && sha256sum "$name.zip" >"$name.zip.sha256")
echo "$archive"
