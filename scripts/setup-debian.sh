#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root).
# The xBase tools are independent readers and writers of the 2.0 tables that
# the table-engine tests compare against. clang with its runtime libraries
# (libFuzzer, the sanitizers) builds the fuzz targets (fuzz/, the fuzz preset).
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev
          libdbd-xbase-perl python3 python3-dbfread python3-dbf
          clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
