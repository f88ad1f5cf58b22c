#!/bin/bash
# Starts the processes of a Wine case for its runner (wine_case, the table in
# wine_cases.cpp): the prefix copy, and each Wine process in that prefix under
# a virtual X server. What a case checks is the runner's; this script only
# starts things and leaves their output in files.
#
# Usage: wine-run.sh WORK COMMAND ARGS...
#   prefix TEMPLATE PROGRAM...   a fresh copy of the template prefix in
#                                WORK/prefix, PROGRAM... copied into WORK/app,
#                                WORK/cwd made
#   exe EXE CHANNELS ARGS...     runs EXE in WORK/cwd with WINEDEBUG=CHANNELS:
#                                WORK/stdout, WORK/stderr, WORK/rc (its exit
#                                code; absent if it never ran), WORK/xvfb.log
#   winecfg VERSION              sets the prefix's Windows version
#   faulting-service SOURCE      builds SOURCE with the cross compiler and
#                                registers it as a service that starts with
#                                the prefix
#   console-event SOURCE         builds SOURCE with the cross compiler as
#                                WORK/app/console_event.exe
# Exit code: 0 when the command was carried out (for exe: the program ran,
# whatever its own exit code), 1 when not, 2 on bad usage.
set -u

work=$1
command=$2
shift 2
prefix=$work/prefix

# Registry files are rewritten in place by wineserver, so they and every small
# file are copied; the large, never-written system directory is hard-linked.
copy_prefix() {  # TEMPLATE PROGRAM...
  local template=$1
  shift
  rm -rf "$work"
  mkdir -p "$prefix" "$work/app" "$work/cwd"
  tar -C "$template" --exclude=./drive_c/windows/system32 -cf - . | tar -C "$prefix" -xf - &&
    cp -al "$template/drive_c/windows/system32" "$prefix/drive_c/windows/" &&
    cp "$@" "$work/app/"
}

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

run_exe() {  # EXE DEBUG-CHANNELS ARGS...
  local exe=$1 channels=$2 attempt
  shift 2
  export OUT=$work/stdout ERR=$work/stderr RC=$work/rc
  # xvfb-run -a can lose the race for a display number to another run that
  # starts at the same moment; the program has then not run at all.
  for attempt in 1 2 3; do
    rm -f "$RC"
    (cd "$work/cwd" && in_x env WINEDEBUG="$channels" sh -c 'wine "$@" >"$OUT" 2>"$ERR"; echo $? >"$RC"' \
      sh "$exe" "$@") 2>"$work/xvfb.log"
    [ -e "$RC" ] && return 0
    sleep "$attempt"
  done
  return 1
}

# A service of the prefix that faults while the program runs, built with the
# cross compiler the Windows build uses.
install_faulting_service() {  # SOURCE
  local key='HKLM\System\CurrentControlSet\Services\dmcheck_faulting_service'
  x86_64-w64-mingw32-gcc -O1 -o "$prefix/drive_c/windows/faulting_service.exe" "$1" || return 1
  in_x env WINEDEBUG=-all sh -c "wine reg add '$key' /v ImagePath /t REG_EXPAND_SZ /d 'C:\\windows\\faulting_service.exe' /f &&
    wine reg add '$key' /v Type /t REG_DWORD /d 16 /f && wine reg add '$key' /v Start /t REG_DWORD /d 2 /f" \
    >/dev/null
}

case $command in
  prefix) copy_prefix "$@" ;;
  exe) run_exe "$@" ;;
  winecfg) in_x env WINEDEBUG=-all wine winecfg /v "$1" ;;
  faulting-service) install_faulting_service "$1" ;;
  console-event) x86_64-w64-mingw32-gcc -O1 -o "$work/app/console_event.exe" "$1" ;;
  *)
    echo "wine-run.sh: unknown command $command" >&2
    exit 2
    ;;
esac
