#!/usr/bin/env bash
# Makes the Wine prefix that the Windows build is tested in, once: Wine's
# first start is slow, and tests run in parallel must not race to make it.
# Works as root, with no display and no standard input.
set -euo pipefail
prefix=$1
# A mark left at the end, so that a prefix left half-made is made again.
[ -f "$prefix/.made" ] && exit 0

mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No offer to install .NET or a browser engine: the tools need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wineboot --init </dev/null
wineserver -w
touch "$prefix/.made"
