#!/bin/sh
# Makes the template Wine prefix that every Wine test copies: a fresh prefix
# as Wine creates it (Windows 7), without Mono or Gecko.
# Usage: make-prefix.sh DIR
set -eu
dir=$1
# Every Wine test needs this fixture, so a machine without Wine fails here,
# once and plainly, rather than in each case.
for tool in wine wineboot wineserver xvfb-run; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make-prefix.sh: $tool not found: the Wine tests need Wine, vkd3d, Mesa's Vulkan" \
      "drivers and Xvfb; install them with: sh tools/dev/deps.sh test" >&2
    exit 1
  fi
done
if [ -d "$dir" ]; then
  WINEPREFIX=$dir wineserver -k 2>/dev/null || true
fi
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
export WINEPREFIX="$dir" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i
# A faulting process gets Wine's debugger, which then prints its backtrace
# (to the process's standard output) instead of waiting on a dialog that
# nobody under Xvfb can close.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
wineserver -w
test -f "$dir/system.reg"
test -f "$dir/drive_c/windows/system32/d3d12.dll"
