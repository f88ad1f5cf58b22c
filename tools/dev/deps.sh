#!/bin/sh
# Installs the Debian packages that building and testing dmcheck needs, when
# they are missing. Usage: deps.sh [build|test]
set -eu

build="cmake ninja-build g++ libgtest-dev nlohmann-json3-dev libpng-dev g++-mingw-w64-x86-64-posix"
# The Wine tests run the Windows build under Wine (64-bit), with Direct3D 12
# through vkd3d on Mesa's Vulkan drivers (lavapipe) and a virtual X server.
wine="wine wine64 libvkd3d1 mesa-vulkan-drivers xvfb xauth"
# xmllint (libxml2-utils) validates the JUnit reports; python3-yaml reads the
# CI files of docs/ci; python3-pil reads PNG for tools/decode_frames.py.
test="$build libbenchmark-dev valgrind clang libclang-rt-14-dev python3-matplotlib python3-pil libxml2-utils python3-yaml $wine"

case "${1:-build}" in
  build) packages=$build ;;
  test) packages=$test ;;
  *) echo "usage: deps.sh [build|test]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "deps.sh: installing$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine may have no package lists yet.
  apt-get install -y -q $missing || { apt-get update -q && apt-get install -y -q $missing; }
fi
