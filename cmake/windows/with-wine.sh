#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command with a wine of the build tree's own: a private prefix in
# BUILD_DIR/wine (made on first use), one wineserver kept up for the whole
# command (each wine process would otherwise start its own, ~2.7 s), no
# debug channels but wine's errors (a test suite prints none; a program that
# wine cannot start then says why in its test's output), and no installers
# of Mono or Gecko, and a fixed address-space layout (below). Without a
# DISPLAY it starts a private Xvfb with the openbox window manager for the
# dialog tests (screenshots, xdotool), and stops them at the end; without
# those two programs it runs headless on wine's null graphics driver.
#
#   cmake/windows/with-wine.sh BUILD_DIR COMMAND [ARG]...
set -eu

# Every wine process here runs without address-space randomisation. With
# it, wine now and then cannot start a program at all: "failed to map the
# shared user data: c0000018" (conflicting addresses: the page wine keeps at
# one fixed address is taken). On the build machine that was 6 starts in
# 30,000, about one suite run in ten; without randomisation none of 30,000
# starts failed. Processes started from here inherit the setting.
if [ -z "${TARN_WINE_FIXED_LAYOUT:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  export TARN_WINE_FIXED_LAYOUT=1
  exec setarch "$(uname -m)" -R sh "$0" "$@"
fi

build=$(realpath -m "$1")
shift
export WINEPREFIX="$build/wine"
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

mkdir -p "$WINEPREFIX"
x_pids=
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
  # Xvfb picks a free display number and writes it on the pipe when ready.
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/with-wine.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  x_pids=$!
  read -r number <"$fifo" || number=
  rm -f "$fifo"
  if [ -n "$number" ]; then
    export DISPLAY=":$number"
    openbox --sm-disable >/dev/null 2>&1 &
    x_pids="$x_pids $!"
  fi
fi
# A server still up from an earlier run serves this one as well.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true; [ -z "$x_pids" ] || kill $x_pids 2>/dev/null || true' EXIT INT TERM
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "with-wine.sh: making the wine prefix $WINEPREFIX"
  wineboot --init </dev/null >/dev/null 2>&1
fi
# The graphics driver follows DISPLAY. wine's desktop takes it when it
# starts, and the reg command has started one already: the server is
# started anew once the setting is in place, or no window could be made.
if [ -z "${DISPLAY:-}" ]; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
else
  wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f </dev/null >/dev/null 2>&1 || true
fi
# A program that crashes ends at once, its backtrace on standard error,
# instead of waiting for someone to close wine's crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p 2>/dev/null || true
# The first wine process starts wine's helper processes, which keep its
# standard streams: start them here, away from the command's pipes.
wine cmd /c exit </dev/null >/dev/null 2>&1

status=0
"$@" || status=$?
exit $status
