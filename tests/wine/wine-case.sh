#!/bin/bash
# Runs one Wine test case: copies the template prefix, places dmcheck.exe and
# the test driver, runs the program under a virtual X server and checks what it
# printed, what Wine's loader logged, what the test driver saw and the frames
# it copied back; a whole run is compared with dmsim's run of the same set-up.
#
# Usage: wine-case.sh CASE
# Environment: DMCHECK_WIN_DIR (the Windows build), WINE_TEMPLATE (template
# prefix), WINE_WORK (scratch root), WINE_CASES (the test driver's
# nvapi64.json files), SCENARIOS (the shipped scenarios), DMSIM (dmsim, for
# the runs compared with the simulated machine's), PYTHON3.
set -u

case_name=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$WINE_WORK/$case_name
prefix=$work/prefix
sys32=$prefix/drive_c/windows/system32
app=$work/app  # the program's directory
cwd=$work/cwd  # the directory it is started in
out=$work/stdout
err=$work/stderr
failures=0

context=""  # what part of a case runs, for its failures
fail() {
  echo "FAIL [$case_name${context:+: $context}]: $*" >&2
  failures=$((failures + 1))
}

# The Windows C run-time writes text-mode streams: each "\n" the program
# prints reaches the pipe as "\r\n".
crlf() { awk '{ printf "%s\r\n", $0 }'; }

# Registry files are rewritten in place by wineserver, so they and every small
# file are copied; the large, never-written system directory is hard-linked.
copy_prefix() {
  rm -rf "$work"
  mkdir -p "$prefix" "$app" "$cwd"
  tar -C "$WINE_TEMPLATE" --exclude=./drive_c/windows/system32 -cf - . | tar -C "$prefix" -xf -
  cp -al "$WINE_TEMPLATE/drive_c/windows/system32" "$prefix/drive_c/windows/"
  cp "$DMCHECK_WIN_DIR/dmcheck.exe" "$app/"
}

driver_dll=$DMCHECK_WIN_DIR/tools/testdriver/nvapi64.dll

plant_driver() {  # DIR [JSON: a path, or a name in WINE_CASES]
  cp "$driver_dll" "$1/nvapi64.dll"
  rm -f "$1/nvapi64.json" "$1/nvapi64.log" "$1"/nvapi64-frame-*.raw
  if [ $# -gt 1 ] && [ -n "$2" ]; then cp "$(json_path "$2")" "$1/nvapi64.json"; fi
}
json_path() { case $1 in */*) echo "$1" ;; *) echo "$WINE_CASES/$1" ;; esac; }

# Runs a command in the test's prefix under a virtual X server. The prefix's
# own service processes (services.exe; winedevice.exe with the bus and HID
# drivers; plugplay, explorer) are started first by wineboot on a server kept
# alive to the end, with their output in services.log. Started by the
# program, they would share its standard output and error, and Wine's own
# faults would read as the program's: winedevice.exe has faulted in Wine's
# ntoskrnl.exe (IoCreateDevice, on a null driver object) while its drivers
# were shut down as the session ended. wineserver -k ends the session: it
# saves the registry and ends the services without that shut-down.
in_x() {
  WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml=" SERVICES_LOG=$work/services.log \
    xvfb-run -a sh -c 'wineserver -p && WINEDEBUG=-all wine wineboot >>"$SERVICES_LOG" 2>&1
      "$@"; rc=$?; wineserver -k; wineserver -w; exit $rc' sh "$@"
}

set_windows_version() {
  in_x env WINEDEBUG=-all wine winecfg /v "$1" || fail "winecfg /v $1"
}

run_exe() {  # EXE DEBUG-CHANNELS ARGS...
  local exe=$1 channels=$2 attempt
  shift 2
  # xvfb-run -a can lose the race for a display number to another run that
  # starts at the same moment; the program has then not run at all.
  for attempt in 1 2 3; do
    rm -f "$work/rc"
    (cd "$cwd" && in_x env WINEDEBUG="$channels" sh -c 'wine "$@" >"$OUT" 2>"$ERR"; echo $? >"$RC"' \
      sh "$exe" "$@") 2>"$work/xvfb.log"
    [ -e "$work/rc" ] && break
    sleep "$attempt"
  done
  rc=$(cat "$work/rc" 2>/dev/null || echo none)
  split_stderr
}
run_dmcheck() { run_exe "$app/dmcheck.exe" "$@"; }
export OUT=$out ERR=$err RC=$work/rc

# Wine's debug channels (and vkd3d's, with VKD3D_DEBUG) share the program's
# standard error. Wine writes each log line whole, but the C run-time may write
# one program line in pieces, so a log line from another thread can land
# inside a program line. Each log line starts at its "tid:class:" or
# "vkd3d:class:" marker and runs to its newline; whatever comes before a
# marker on a physical line is the program's.
split_stderr() {
  [ -e "$err" ] || : >"$err"
  perl -e '
    open(my $prog, ">", $ARGV[0]) or die; open(my $log, ">", $ARGV[1]) or die;
    binmode STDIN; binmode $prog; binmode $log;
    while (<STDIN>) {
      if (/(?:[0-9a-f]{4}|vkd3d):(?:trace|warn|err|fixme):/) {
        print $prog substr($_, 0, $-[0]);
        print $log substr($_, $-[0]);
      } else {
        print $prog $_;
      }
    }' "$work/program.stderr" "$work/wine.log" <"$err"
}

# Wine's log lines of the program's main thread (the one that loaded it).
program_log() {
  local tid
  tid=$(grep -a -m1 -E 'trace:loaddll:.*Loaded L".*\\dmcheck\.exe"' "$work/wine.log" | cut -d: -f1)
  [ -n "$tid" ] && grep -a "^$tid:" "$work/wine.log"
}

expect_exit() { [ "$rc" = "$1" ] || fail "exit code $rc, want $1"; }

expect_text() {  # WHAT ACTUAL-FILE EXPECTED-TEXT (lines; "" for nothing)
  local want=$work/want.$1
  if [ -n "$3" ]; then printf '%s\n' "$3" | crlf >"$want"; else : >"$want"; fi
  if ! cmp -s "$want" "$2"; then
    fail "$1 differs (want, got):"
    diff <(cat -A "$want") <(cat -A "$2") >&2
  fi
}

expect_stdout() { expect_text stdout "$out" "$1"; }
expect_stderr() { expect_text stderr "$work/program.stderr" "$1"; }

expect_has() {  # WHAT FILE FIXED-TEXT
  grep -a -q -F -- "$3" "$2" || fail "$1 lacks: $3"
}
expect_lacks() {
  ! grep -a -q -F -- "$3" "$2" || fail "$1 has: $3"
}
# Each text must appear after the previous one.
expect_in_order() {  # WHAT FILE TEXT...
  local what=$1 file=$2 from=1 n
  shift 2
  for text in "$@"; do
    n=$(tail -n +"$from" "$file" | grep -a -n -m1 -F -- "$text" | cut -d: -f1)
    if [ -z "$n" ]; then
      fail "$what: not found after line $from: $text"
      return
    fi
    from=$((from + n))
  done
}

# ---- runs compared with dmsim's ------------------------------------------
#
# A whole run on Wine's Direct3D 12 (the driver's surfaces reach the program
# through the test driver's bridge) and the same run on the simulated machine
# (virtual time) must print the same lines and end the same way. What depends
# on real time is masked on both sides first: the progress lines, the result
# line's frame count, seconds and rate, the measured figures of the TIMING
# lines, the VERDICT word and the PACING line's word and reason. The result
# line's present errors and wait timeouts stay: they count forced statuses
# and 1 s timeouts, which a loaded machine does not change. The driver's
# calls, in order with their statuses (repeats folded, as their count depends
# on time), must be the same too: they show what was acquired, powered and
# released, and when.

mask_realtime() {
  tr -d '\r' | sed -E \
    -e '/^  t= *[0-9.]+s frames=[0-9]+ avg=[0-9.]+ fps$/d' \
    -e 's/^PRESENT RESULT: [0-9]+ frames in [0-9.]+s = [0-9.]+ fps avg,/PRESENT RESULT: # frames in #s = # fps avg,/' \
    -e 's/^(TIMING refresh: mode ([0-9.]+ Hz|n\/a), measured) .*/\1 #/' \
    -e '/^TIMING (vblanks|intervals|lows|present)/s/[0-9]+(\.[0-9]+)?/#/g' \
    -e 's/^PACING: [A-Z-]+ \(.*\)$/PACING: # (#)/' \
    -e 's/^VERDICT: [A-Z]+$/VERDICT: #/'
}

# The driver's calls as dmsim's trace has them, and as nvapi64.log has them.
sim_driver_calls() {
  grep -a '"call":"driver"' "$1" |
    sed -E 's/.*"op":"(NvAPI_[A-Z0-9]+_)?([A-Za-z0-9]+)","status":(-?[0-9]+).*/\2 \3/' | uniq
}
win_driver_calls() {
  tr -d '\r' <"$1" | grep -a -v -E '^(QueryInterface|hook|config|bridge|capture|timer):? ' |
    sed -n -E 's/^([A-Za-z0-9]+)( .*)? -> (-?[0-9]+)( .*)?$/\1 \3/p' | uniq
}

# Runs dmcheck.exe under Wine and dmsim on the same driver set-up and
# arguments, each in its own directory with the same files (FILES: names in
# $work/files), and compares them. JSON: a path, a name in WINE_CASES, or ""
# for the default driver.
run_like_dmsim() {  # JSON ARGS...
  local json=$1 sim=$work/sim f
  shift
  plant_driver "$sys32" "$json"
  mkdir -p "$sim" "$work/files"
  for f in "$work"/files/*; do [ -e "$f" ] && cp "$f" "$cwd/" && cp "$f" "$sim/"; done
  run_dmcheck -all "$@"
  (cd "$sim" && "$DMSIM" ${json:+--scenario "$(json_path "$json")"} --trace trace.jsonl -- "$@" \
    >stdout 2>stderr; echo $? >rc)
  expect_like_dmsim
}

expect_like_dmsim() {
  local sim=$work/sim
  [ "$rc" = "$(cat "$sim/rc")" ] || fail "exit code $rc, dmsim's $(cat "$sim/rc")"
  mask_realtime <"$out" >"$work/stdout.masked"
  mask_realtime <"$sim/stdout" >"$sim/stdout.masked"
  same_as_dmsim stdout "$work/stdout.masked" "$sim/stdout.masked"
  tr -d '\r' <"$work/program.stderr" >"$work/stderr.lf"
  same_as_dmsim stderr "$work/stderr.lf" "$sim/stderr"
  win_driver_calls "$sys32/nvapi64.log" >"$work/driver.calls"
  sim_driver_calls "$sim/trace.jsonl" >"$sim/driver.calls"
  same_as_dmsim "driver calls" "$work/driver.calls" "$sim/driver.calls"
}
same_as_dmsim() {  # WHAT WINE-FILE DMSIM-FILE
  if ! cmp -s "$2" "$3"; then
    fail "$1 differs from dmsim's (dmsim's, Wine's):"
    diff "$3" "$2" >&2
  fi
}

# The frames the test driver copied back (NVAPI64_CAPTURE_FRAMES), checked.
expect_frames() {  # WIDTH HEIGHT ORDER KIND [IMAGE] -- FRAME...
  local args=() f
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  for f in "$@"; do
    if [ ! -e "$sys32/nvapi64-frame-$f.raw" ]; then
      fail "frame $f was not copied back"
      continue
    fi
    "$PYTHON3" "$here/check_frame.py" "$sys32/nvapi64-frame-$f.raw" "${args[@]:0:4}" \
      ${args[4]:+"$work/files/${args[4]}"} >"$work/frame-$f.check" || fail "$(cat "$work/frame-$f.check")"
  done
}

# A raw BGRX image of W x H: a byte pattern whose period (251) is prime, so
# that a row landing at the wrong place or a pitch mistake shows.
make_image() {  # NAME W H
  mkdir -p "$work/files"
  "$PYTHON3" -c 'import sys; n = int(sys.argv[2]) * int(sys.argv[3]) * 4
open(sys.argv[1], "wb").write((bytes(range(251)) * (n // 251 + 1))[:n])' "$work/files/$1" "$2" "$3"
}

deps=(msasn1.dll cryptnet.dll drvstore.dll devobj.dll wldp.dll cryptbase.dll)
site68=$'FATAL NvAPI_Initialize() = 0xfffffffe (line 68)'
discovery=$'EnableDirectMode(0x2709) = 0x0
EnumerateDirectModeDisplays count = 1 (status 0x0)
using displayId 0x80061001
mode[0]: 2160x1200 @ 90.000 Hz format=22 dscMode=0 dscVer=0 slices=0 bppx16=0
mode[1]: 2160x1200 @ 120.000 Hz format=22 dscMode=0 dscVer=0 slices=0 bppx16=0
mode[2]: 2160x1200 @ 72.000 Hz format=22 dscMode=0 dscVer=0 slices=0 bppx16=0
using mode[2]: 2160x1200 @ 72.000 Hz
forcing DSC 1.1, 4 slices, 8 bpp'

# A service of the prefix that faults while the program runs
# (fixtures/faulting_service.c, built here with the cross compiler the
# Windows build uses).
install_faulting_service() {
  local key='HKLM\System\CurrentControlSet\Services\dmcheck_faulting_service'
  x86_64-w64-mingw32-gcc -O1 -o "$prefix/drive_c/windows/faulting_service.exe" \
    "$here/fixtures/faulting_service.c" || fail "cannot build the faulting service"
  in_x env WINEDEBUG=-all sh -c "wine reg add '$key' /v ImagePath /t REG_EXPAND_SZ /d 'C:\\windows\\faulting_service.exe' /f &&
    wine reg add '$key' /v Type /t REG_DWORD /d 16 /f && wine reg add '$key' /v Start /t REG_DWORD /d 2 /f" \
    >/dev/null || fail "cannot register the faulting service"
}

# ---- cases -------------------------------------------------------------

case_no_driver() {
  run_dmcheck -all x 2
  expect_exit 10
  expect_stdout ""
  expect_stderr "$site68"
}

# A copy of the driver beside the program and in the current directory is
# never taken for the one in the system directory, on either load path.
planted() {
  [ "$1" = win7 ] || set_windows_version "$1"
  plant_driver "$app"
  plant_driver "$cwd"
  run_dmcheck -all,+loaddll x 2
  expect_exit 10
  expect_stdout ""
  expect_stderr "$site68"
  expect_lacks "loader log" "$work/wine.log" 'nvapi64.dll" at'
  [ ! -e "$app/nvapi64.log" ] && [ ! -e "$cwd/nvapi64.log" ] || fail "a planted driver ran"
}
case_planted_win7() { planted win7; }
case_planted_win10() { planted win10; }

# Wine's loader log of a library lookup, by full path or by bare name in the
# system directory alone; LIB stands for the library's name.
by_path='load_dll looking for L"C:\\windows\\system32\\LIB"'
by_name='load_dll looking for L"LIB" in L"C:\\windows\\system32\\"'

# The driver in the system directory: the pre-load libraries, Advapi32, the
# registry read and the driver are looked up in that order, each as LOOKUP
# says; the log never shows the driver looked up as NEVER says.
system32() {  # LOOKUP NEVER
  local lookup=$1 never=$2 order=() d
  plant_driver "$sys32"
  run_dmcheck -all,+loaddll,+module,+reg x 0
  expect_exit 0
  expect_stderr ""
  expect_has "stdout" "$out" "VERDICT: "
  program_log >"$work/program.log"
  for d in "${deps[@]}" Advapi32.dll; do order+=("${lookup//LIB/$d}"); done
  order+=('RegQueryValueExW (' 'L"CurrentBuildNumber"' "${lookup//LIB/nvapi64.dll}"
    'Loaded L"C:\\windows\\system32\\nvapi64.dll"')
  expect_in_order "loader log" "$work/program.log" "${order[@]}"
  expect_lacks "loader log" "$work/program.log" "$never"
  preloaded_before_driver
}

# Windows 7 (a new prefix): neither build 9200 nor 14308 confirms, so every
# library goes by its full system-directory path with flags 0, and the driver
# is never searched for by bare name anywhere.
case_system32_win7() { system32 "$by_path" 'load_dll looking for L"nvapi64.dll"'; }

# Windows 10: 9200 confirms but 14308 does not, so the loader reads the build
# from the registry and loads by bare name with LOAD_LIBRARY_SEARCH_SYSTEM32,
# which Wine shows as a search of the system directory alone.
case_system32_win10() {
  set_windows_version win10
  expect_has "registry" "$prefix/system.reg" '"CurrentBuildNumber"="18362"'
  system32 "$by_name" "${by_path//LIB/nvapi64.dll}"
}

# The pre-load libraries that Wine has are loaded before the driver (the order
# check above shows that the pre-load goes on past the ones it lacks).
preloaded_before_driver() {
  local driverLine loadedLine
  driverLine=$(grep -a -n -m1 -F 'Loaded L"C:\\windows\\system32\\nvapi64.dll"' "$work/wine.log" | cut -d: -f1)
  for d in "${deps[@]}"; do
    if [ -e "$sys32/$d" ]; then
      loadedLine=$(grep -a -n -m1 -F "Loaded L\"C:\\\\windows\\\\system32\\\\$d\"" "$work/wine.log" | cut -d: -f1)
      if [ -z "$loadedLine" ] || [ -z "$driverLine" ] || [ "$loadedLine" -gt "$driverLine" ]; then
        fail "$d was not loaded before nvapi64.dll"
      fi
    fi
  done
}

case_no_display() {
  plant_driver "$sys32" no-display.json
  run_dmcheck -all x 2
  expect_exit 2
  expect_stdout $'EnableDirectMode(0x2709) = 0x0
EnumerateDirectModeDisplays count = 0 (status 0x0)
RESULT: no DM display'
  expect_stderr ""
  expect_lacks "driver log" "$sys32/nvapi64.log" "DirectModeGetDisplayModes"
}

case_acquire_refused() {
  plant_driver "$sys32" acquire-refused.json
  run_dmcheck -all x 2
  expect_exit 3
  expect_stdout "$discovery"$'\nAcquireDirectModeDisplay = 0xffffffff'
  expect_stderr ""
  expect_lacks "driver log" "$sys32/nvapi64.log" "CreateSurface"
}

# HDCP off: the acquire and the mode switch answer -208, and the run goes on
# to its verdict.
case_hdcp_off() {
  run_like_dmsim "$SCENARIOS/hdcp-disabled.json" x 2
  expect_exit 0
  expect_in_order "stdout" "$out" "AcquireDirectModeDisplay = 0xffffff30 (HDCP disabled, continuing)" \
    "SetDisplayMode: HDCP disabled, ok" "VERDICT: "
  expect_has "driver log" "$sys32/nvapi64.log" "CreateSurface display=0x80061001 mode=2160x1200 72000/1000 format=22 dsc=1,17,4,128 -> 0"
}

# A whole run: the device, queue, list, fence and event on the adapter the
# driver handed out; the driver's two surfaces reach the program through the
# bridge (Wine's Direct3D 12 cannot share resources), the pattern is drawn on
# them and presented to the verdict. Frames 0 to 2 (both surfaces, then the
# first again) are copied back and checked pixel by pixel; the bridge is
# restored when the display is released.
case_full_run() {
  export NVAPI64_CAPTURE_FRAMES=0,1,2
  run_like_dmsim "" x 2
  expect_exit 0
  expect_has "stdout" "$out" "VERDICT: "
  expect_frames 2160 1200 bgrx pattern -- 0 1 2
  local log=$sys32/nvapi64.log
  expect_in_order "driver log" "$log" "Initialize -> 0" \
    'GetIDXGIAdapter hr=0x00000000' \
    "AcquireDirectModeDisplay vendor=9993 device=yes display=0x80061001 -> 0" \
    "bridge: OpenSharedHandle patched on the device" \
    "CreateSurface display=0x80061001 mode=2160x1200 72000/1000 format=22 dsc=1,17,4,128 -> 0 texture=0x00000000 share=0x80004001 id=1" \
    "CreateSurface display=0x80061001 mode=2160x1200 72000/1000 format=22 dsc=1,17,4,128 -> 0 texture=0x00000000 share=0x80004001 id=2" \
    "Present12 display=0x80061001 surface=1 flags=1 -> 0 vblank=" \
    "Present12 display=0x80061001 surface=2 flags=1 -> 0 vblank=" \
    "capture: frame 2 written" \
    "bridge: OpenSharedHandle restored" \
    "ReleaseDirectModeDisplay vendor=9993 display=0x80061001 -> 0"
  [ "$(grep -c 'hook enter' "$log")" = "$(grep -c 'hook leave' "$log")" ] || fail "hooks unpaired"
}

# The test image through the upload buffer and CopyTextureRegion, on a BGRX
# surface 2160 pixels wide (rows padded to the copy's pitch) and on an RGBA
# surface, where the program swaps blue and red: both surfaces, byte for byte.
case_image_bgrx() {
  make_image img.raw 2160 1200
  export NVAPI64_CAPTURE_FRAMES=0,1
  run_like_dmsim "" x 2 --image img.raw
  expect_exit 0
  expect_has "stdout" "$out" "VERDICT: "
  expect_frames 2160 1200 bgrx image img.raw -- 0 1
}
case_image_rgba() {
  make_image img.raw 1280 720
  export NVAPI64_CAPTURE_FRAMES=0,1
  run_like_dmsim rgba.json x 2 --image img.raw
  expect_exit 0
  expect_in_order "stdout" "$out" "rtv format: 28" "image swizzled BGRX -> RGBA for surface format" \
    "VERDICT: "
  expect_frames 1280 720 rgba image img.raw -- 0 1
}

# A Wine service process of the prefix faults during a whole run: the run
# still matches dmsim's, as the fault is not the program's; the services'
# log shows that it happened.
case_service_fault() {
  install_faulting_service
  run_like_dmsim "" x 1
  expect_exit 0
  expect_has "services log" "$work/services.log" "Unhandled page fault on read access to 0000000000000008"
}

# --power-off: the display is powered off after the loop, then released.
case_power_off() {
  run_like_dmsim "" x 2 --power-off
  expect_exit 0
  expect_has "stdout" "$out" "VERDICT: "
  expect_in_order "driver log" "$sys32/nvapi64.log" "DisplayControl display=0x80061001 command=0 -> 0" \
    "Present12 " "DisplayControl display=0x80061001 command=1 -> 0" \
    "ReleaseDirectModeDisplay vendor=9993 display=0x80061001 -> 0"
}

# Immediate pacing: the waitable is signalled as each frame is presented, and
# no frame has a vblank.
case_immediate_pacing() {
  run_like_dmsim immediate.json x 2 --timing
  expect_exit 0
  expect_has "driver log" "$sys32/nvapi64.log" "Present12 display=0x80061001 surface=1 flags=1 -> 0"
  expect_lacks "driver log" "$sys32/nvapi64.log" "vblank="
}

# A flaky link: presents 5 to 7 fail; each failed present's wait times out
# after 1 s, the run goes on and ends with its verdict (4 s leave room for
# all three whatever the start costs).
case_present_errors() {
  run_like_dmsim "$SCENARIOS/present-errors.json" x 4
  expect_exit 0
  expect_has "stdout" "$out" "presentErrors 3, waitTimeouts 3"
}

# Failures after the surfaces are open: the FATAL line or the refusal, the
# exit code, and what was released (the driver's calls to the end; after a
# FATAL line, the program's Direct3D 12 objects, in order), as on the
# simulated machine. Each row: why | driver set-up (- for the default) |
# arguments.
failures_after_surfaces=(
  "an image of the wrong size: FATAL, exit 10, the display still held|-|x 2 --image small.raw"
  "an image that cannot be opened: FATAL, exit 10|-|x 2 --image missing.raw"
  "the mode refused: exit 3, the display released|set-mode-refused.json|x 2"
)
case_failures_after_surfaces() {
  local row why json args
  mkdir -p "$work/files"
  head -c 100 /dev/zero >"$work/files/small.raw"
  # Wine's Direct3D 12 logs each Release call of its objects.
  export VKD3D_DEBUG=trace
  for row in "${failures_after_surfaces[@]}"; do
    IFS='|' read -r why json args <<<"$row"
    echo "-- $why"
    context=$why
    [ "$json" = - ] && json=""
    # shellcheck disable=SC2086  # the arguments are words
    run_like_dmsim "$json" $args
    [ "$rc" != 0 ] || fail "exit code 0"
    if grep -a -q FATAL "$work/program.stderr"; then
      win_releases_after_fatal >"$work/releases"
      sim_releases "$work/sim/trace.jsonl" >"$work/sim/releases"
      [ -s "$work/sim/releases" ] || fail "dmsim released nothing"
      same_as_dmsim "release order" "$work/releases" "$work/sim/releases"
    fi
  done
  context=""
}

# The program's Direct3D 12 objects in the order it releases them after its
# FATAL line, by interface: from vkd3d's log of Release calls on standard
# error (in order with the program's lines), where a device release right
# after an object's last one is that object letting go of its device.
win_releases_after_fatal() {
  tr -d '\r' <"$err" | sed -n '/FATAL/,$p' |
    grep -a -o -E 'vkd3d:trace:d3d12_[a-z_]+_Release [0-9A-Fa-f]+ decreasing refcount to [0-9]+' |
    awk 'BEGIN { split("descriptor_heap DescriptorHeap resource Resource fence Fence " \
                       "command_list GraphicsCommandList command_allocator CommandAllocator " \
                       "command_queue CommandQueue device Device", w, " ")
                 for (i = 1; i < 14; i += 2) name[w[i]] = w[i + 1] }
         { type = $1; sub(/^vkd3d:trace:d3d12_/, "", type); sub(/_Release$/, "", type)
           if (type == "device" && ownerGone) { ownerGone = 0; next }
           ownerGone = type != "device" && $NF == 0
           print (type in name) ? name[type] : type }'
}
# The same from dmsim's trace: its last Release of each Direct3D 12 object.
sim_releases() {
  grep -a '"call":"Release"' "$1" | sed -n -E 's/.*"object":"ID3D12([A-Za-z]+)#.*/\1/p'
}

# The frame log (--csv) on Windows: opened before anything else, so a path
# that cannot be opened is FATAL with exit 10 and the driver is never loaded;
# written in binary mode with LF line ends, as on the simulated machine: the
# header and one row per frame of the result line.
case_frame_log() {
  plant_driver "$sys32"
  run_dmcheck -all x 1 --timing --csv 'C:\no-such-dir\run.csv'
  expect_exit 10
  expect_stdout ""
  expect_stderr 'FATAL: cannot write C:\no-such-dir\run.csv'
  [ ! -s "$sys32/nvapi64.log" ] || fail "the driver was loaded: $(head -3 "$sys32/nvapi64.log")"
  run_dmcheck -all x 1 --timing --csv run.csv
  expect_exit 0
  expect_stderr ""
  expect_frame_log "$cwd/run.csv"
}

# A frame log's shape, which real time cannot change: the header, no CR, one
# row per frame that the result line counts, frames numbered from 0.
expect_frame_log() {  # CSV
  local frames rows
  printf 'Frame,Surface,TimeInSeconds,MsBetweenPresents,MsInPresentAPI,MsUntilDisplayed,MsBetweenDisplayChange,Dropped,VblanksElapsed,MissedVblanks,PresentStatus,WaitResult\n' >"$work/want.csv"
  cmp -s "$work/want.csv" <(head -1 "$1") || fail "frame log header: $(head -1 "$1" | od -c | head -3)"
  ! grep -q $'\r' "$1" || fail "the frame log has CR line ends"
  frames=$(tr -d '\r' <"$out" | sed -n -E 's/^PRESENT RESULT: ([0-9]+) frames .*/\1/p')
  rows=$(($(wc -l <"$1") - 1))
  [ -n "$frames" ] && [ "$rows" = "$frames" ] || fail "frame log: $rows rows, the result line says ${frames:-nothing}"
  tail -n +2 "$1" | cut -d, -f1 | awk '$1 != NR - 1 { bad = 1 } END { exit bad }' ||
    fail "frame log: frames not numbered 0 to $((rows - 1))"
}

# A driver that flips a frame one vblank late once a second (frames 44, 134,
# ...) on a 90 Hz mode, measured with --timing and --csv. The driver's log
# shows each late frame flipping two vblanks after the frame before it, which
# real time cannot change; the report's lines and the frame log are there,
# with figures that real time does change (not checked).
case_timing_late_flip() {
  run_like_dmsim "$SCENARIOS/late-flip.json" x 4 --timing --csv run.csv
  expect_exit 0
  expect_in_order "stdout" "$out" "PRESENT RESULT: " "TIMING refresh: mode 90.000 Hz, measured " \
    "TIMING vblanks: " "PACING: " "VERDICT: "
  expect_frame_log "$cwd/run.csv"
  # Present12 lines in order: frame number from 0, and its vblank.
  tr -d '\r' <"$sys32/nvapi64.log" | grep -a '^Present12 ' | awk '
    { frame = NR - 1; v = $0; sub(/.*vblank=/, "", v) }
    frame % 90 == 44 { late++; if (v - prev < 2) { print "frame " frame ": vblank " v " after " prev; bad = 1 } }
    { prev = v }
    END { if (late == 0) { print "no late frame reached"; bad = 1 } exit bad }' >"$work/late.check" ||
    fail "late flips: $(cat "$work/late.check")"
}

# Fidelity: every shipped scenario whose machine the Windows host can be runs
# on Wine as on dmsim (the same lines, exit code and driver calls; see
# run_like_dmsim), with the pacing report. Left out, and why:
fidelity_left_out=(
  "gpu-hitch.json|gpu.slowSubmits: the GPU and its frame times are Wine's own"
  "host-stall.json|windows.stalls: the host's scheduler runs the program's thread"
  "stutter-mix.json|gpu.slowSubmits and windows.stalls, as above"
  "windows7.json|the Windows version and its loader are Wine's; the loader cases cover both load paths"
)
case_fidelity() {
  local scenario name row why ran=0
  for row in "${fidelity_left_out[@]}"; do
    [ -e "$SCENARIOS/${row%%|*}" ] || fail "left out, but not shipped: ${row%%|*}"
  done
  for scenario in "$SCENARIOS"/*.json; do
    name=${scenario##*/}
    why=""
    for row in "${fidelity_left_out[@]}"; do
      [ "${row%%|*}" = "$name" ] && why=${row#*|}
    done
    if [ -n "$why" ]; then
      echo "-- $name: left out ($why)"
      continue
    fi
    echo "-- $name"
    context=$name
    run_like_dmsim "$scenario" x 4 --timing
    context=""
    ran=$((ran + 1))
  done
  [ "$ran" -gt 0 ] || fail "no scenario ran"
}

# The link on both hosts: on dsc-link.json the test driver refuses the same
# modes and DSC settings at the same call with the same status as dmsim, and
# runs the one that fits; its log names the link and the settings it got.
case_dsc_link() {
  local row mode dsc want
  for row in "0 off 3" "0 1.1:4:8 3" "1 1.2:2:8 3" "2 off 0" "0 1.2:8:10 0"; do
    read -r mode dsc want <<<"$row"
    context="--mode $mode --dsc $dsc"
    run_like_dmsim "$SCENARIOS/dsc-link.json" x 1 --mode "$mode" --dsc "$dsc"
    expect_exit "$want"
  done
  expect_has "driver log" "$sys32/nvapi64.log" \
    "config: display 0x80061001 link: 8640000 kbit/s (2 lanes, ssc on), 8 bits a component"
  expect_has "driver log" "$sys32/nvapi64.log" \
    "SetDisplayMode display=0x80061001 mode=2880x1600 144/1 format=22 dsc=1,18,8,160 -> 0"
  context=""
}

# The chosen record goes back to the driver as it came, DSC fields included,
# when --no-force-dsc is given; the run at 59.94 Hz goes to its verdict.
case_record_layout() {
  run_like_dmsim record-layout.json x 2 --no-force-dsc --mode 0
  expect_exit 0
  expect_stdout $'EnableDirectMode(0x2709) = 0x0
EnumerateDirectModeDisplays count = 1 (status 0x0)
using displayId 0x80061055
mode[0]: 1920x1080 @ 59.940 Hz format=22 dscMode=1 dscVer=18 slices=2 bppx16=192
mode[1]: 3840x2160 @ 120.000 Hz format=87 dscMode=0 dscVer=0 slices=0 bppx16=0
using mode[0]: 1920x1080 @ 59.940 Hz
AcquireDirectModeDisplay = 0x0
surface: 1920x1080 format=90
rtv format: 87
SetDisplayMode = 0x0
DisplayControl(POWER_ON) = 0x0
GetPresentWaitableObject = 0x0'$'\n'"$(grep -a '^PRESENT RESULT: ' "$out" | tr -d '\r')"$'\ndisplay released\n'"$(grep -a '^VERDICT: ' "$out" | tr -d '\r')"
  expect_stderr ""
  expect_has "driver log" "$sys32/nvapi64.log" \
    "CreateSurface display=0x80061055 mode=1920x1080 60000/1001 format=22 dsc=1,18,2,192 -> 0"
}

# An entry the driver lacks: that operation reports -3 and the run goes on,
# to an enumeration that lists no display, as direct mode was never enabled
# (the driver model's rule, as on the simulated machine); a driver with only
# one hook gets no hook calls.
case_missing_entry() {
  plant_driver "$sys32" missing-entry.json
  run_dmcheck -all x 2
  expect_exit 2
  expect_stdout $'EnableDirectMode(0x2709) = 0xfffffffd
EnumerateDirectModeDisplays count = 0 (status 0x0)
RESULT: no DM display'
  expect_stderr ""
  expect_lacks "driver log" "$sys32/nvapi64.log" "hook enter"
  expect_lacks "driver log" "$sys32/nvapi64.log" "hook leave"
  expect_lacks "driver log" "$sys32/nvapi64.log" "EnableDirectMode vendor"
  [ "$(grep -c 'QueryInterface 0x1AC2B1E7' "$sys32/nvapi64.log")" = 1 ] || fail "EnableDirectMode looked up more than once"
}

# A driver set up wrongly refuses every call, and says why in one line of its
# log (and on standard error, so that a wrong set-up cannot pass unseen).
case_broken_config() {
  plant_driver "$sys32" broken.json
  run_dmcheck -all x 2
  expect_exit 10
  expect_stdout ""
  local why='driver.displays[0].modes[0].refresh: expected [numerator, denominator]'
  local log=$sys32/nvapi64.log
  expect_has "stderr" "$work/program.stderr" "testdriver: nvapi64.json: $why"
  expect_has "stderr" "$work/program.stderr" "FATAL NvAPI_Initialize() = 0xffffffff (line 68)"
  expect_has "driver log" "$log" "config: nvapi64.json refused, every call fails: $why"
  [ "$(grep -c '^config:' "$log")" = 1 ] || fail "more than one config line: $(grep '^config:' "$log")"
  expect_has "driver log" "$log" "Initialize -> -1"
  local accepted
  accepted=$(tr -d '\r' <"$log" | grep -v -E '^(config:|QueryInterface )' | grep -v -e '-> -1$')
  [ -z "$accepted" ] || fail "calls not refused: $accepted"
}

# A forced status with a schedule: the first mode query of the run (the count)
# goes through and the second (the records) fails. The keys the test driver
# does not model are named in its log, and only those.
case_scheduled_status() {
  plant_driver "$sys32" scheduled-status.json
  run_dmcheck -all x 2
  expect_exit 10
  expect_stdout $'EnableDirectMode(0x2709) = 0x0
EnumerateDirectModeDisplays count = 1 (status 0x0)
using displayId 0x80061001'
  expect_has "stderr" "$work/program.stderr" ") = 0xfffffffb (line 92)"
  local log=$sys32/nvapi64.log
  expect_in_order "driver log" "$log" "config: nvapi64.json, 1 display(s)" \
    "config: ignored gpu.submitCostUs" "config: ignored windows.stalls" "Initialize -> 0"
  expect_lacks "driver log" "$log" "config: ignored driver.lateFlips"
  tr -d '\r' <"$log" | grep -E '^DirectModeGetDisplayModes ' >"$work/modes.log"
  grep -q -E 'records=null .* -> 0$' <(sed -n 1p "$work/modes.log") || fail "first mode query: $(sed -n 1p "$work/modes.log")"
  grep -q -E 'records=yes .* -> -5$' <(sed -n 2p "$work/modes.log") || fail "second mode query: $(sed -n 2p "$work/modes.log")"
}

# The program's graphics code on Wine's Direct3D 12: every pixel of the test
# pattern and of the image copy read back and checked; the readbacks stay in
# cwd/out for the comparison with the simulated runtime.
case_conformance() {
  cp "$DMCHECK_WIN_DIR/tests/conformance/conformance.exe" "$app/"
  mkdir -p "$cwd/out"
  run_exe "$app/conformance.exe" -all out
  cat "$out"
  expect_exit 0
  expect_has "stdout" "$out" "conformance: all pixels as expected"
  for f in pattern-0 pattern-1 pattern-2 pattern-3 pattern-4 image; do
    [ "$(stat -c %s "$cwd/out/$f.raw" 2>/dev/null)" = $((2160 * 1200 * 4)) ] || fail "no readback $f.raw"
  done
}

# The driver's case table (tests/driver_cases) through the test driver: the
# model on its Windows host gives the statuses and the state each row wants.
case_driver_cases() {
  cp "$DMCHECK_WIN_DIR/tests/driver_cases/run_cases_win.exe" "$app/"
  plant_driver "$app"
  run_exe "$app/run_cases_win.exe" -all
  cat "$out"
  expect_exit 0
  expect_has "stdout" "$out" " 0 failed"
}

# A fault of the program's process, told whole: Wine's line on standard
# error, its debugger's register dump, backtrace and modules (on standard
# output), and the last lines of the test driver's log, which say what the
# driver was doing.
crash_report() {
  local log
  if grep -a -q 'Unhandled' "$err" "$out" 2>/dev/null; then
    echo "--- the program faulted:"
    grep -a 'Unhandled' "$err"
    sed -n '/^Unhandled exception/,$p' "$out" | head -n 120
  fi
  for log in "$sys32/nvapi64.log" "$app/nvapi64.log"; do
    if [ -s "$log" ]; then
      echo "--- last lines of $log:"
      tail -n 15 "$log"
    fi
  done
}

if ! declare -F "case_$case_name" >/dev/null; then
  echo "unknown case $case_name" >&2
  exit 2
fi
template_sum() { cat "$WINE_TEMPLATE"/*.reg | md5sum; }
before=$(template_sum)
copy_prefix
"case_$case_name"
# The copy must not write through to the template that other cases share.
[ "$(template_sum)" = "$before" ] || fail "the template prefix changed"
# What the prefix's own services printed of a fault: Wine's, not the
# program's, so it does not fail the case, but it is not hidden either.
if grep -a -q 'Unhandled' "$work/services.log" 2>/dev/null; then
  echo "--- note: a Wine service process faulted (not the program); from services.log:" >&2
  grep -a -A 3 'Unhandled' "$work/services.log" | head -n 40 >&2
fi
if [ "$failures" -ne 0 ]; then
  echo "--- stderr (first lines):" >&2
  head -n 20 "$err" >&2 2>/dev/null
  crash_report >&2
  echo "--- xvfb-run:" >&2
  cat "$work/xvfb.log" >&2 2>/dev/null
  echo "$case_name: $failures check(s) failed; files in $work" >&2
  exit 1
fi
echo "$case_name: ok"
