#!/usr/bin/env bash
# Every run of Wine here goes through this file, because a new Wine prefix
# links COM1 (and Wine, at every server start, the first COM number nobody
# named) to /dev/ttyS0, which on these machines is the system console.
# What holds: a prefix of our own in a temporary folder, whose registry key
# HKLM\Software\Wine\Ports names COM1 and every COM number we use (to
# /dev/null or a simulator's pseudo-terminal) before Wine first starts, and
# no use of any other COM number. Wine makes the links without opening the
# devices; the number it gives /dev/ttyS0 is simply never used.
#
# As a program (the cross build's CMAKE_CROSSCOMPILING_EMULATOR):
#   tools/wine-run.sh PROGRAM.exe ARGS...
#     runs in $TARVIK_WINEPREFIX when set (a prefix made with wine_prefix
#     below), else in a temporary prefix with only COM1 (/dev/null), removed
#     afterwards.
# As a library (tools/test-windows.sh):
#   . tools/wine-run.sh
#   wine_prefix DIR COM1=/dev/null COM5=/dev/pts/3 ...   make or re-point a prefix
#   wine_in DIR PROGRAM.exe ARGS...                       run in it
#   wine_exec DIR PROGRAM.exe ARGS...                     the same, in place of the shell
#   wine_wait DIR [SECONDS]                               wait for its programs to end
#   wine_stop DIR                                         end its server
set -euo pipefail

_wine_say() { echo "tools/wine-run.sh: $*" >&2; }

_wine_env() {
  export WINEPREFIX=$1
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEARCH=win64
  # No download prompts for the .NET and HTML engines: nothing here uses them.
  # No menu builder: it would copy an installer's Start menu entries into
  # the host's own menu (~/.local/share/applications/wine), outside the prefix.
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}
}

# Writes the Ports key into the prefix's machine registry while no server
# runs (Wine reads the file at server start and writes it at server exit).
_wine_write_ports() {
  local dir=$1; shift
  python3 - "$dir/system.reg" "$@" <<'EOF'
import re, sys, time, os
path, ports = sys.argv[1], sys.argv[2:]
text = open(path).read() if os.path.exists(path) else 'WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n'
# Drop an existing Ports section, then append ours.
text = re.sub(r'\n\[Software\\\\Wine\\\\Ports\][^\n]*\n(?:[^\[\n][^\n]*\n|\n(?!\[))*', '\n', text)
body = ''.join('"%s"="%s"\n' % tuple(p.split('=', 1)) for p in ports)
text = text.rstrip('\n') + '\n\n[Software\\\\Wine\\\\Ports] %d\n#time=0\n%s' % (int(time.time()), body)
open(path, 'w').write(text)
EOF
}

# wine_prefix DIR COMn=DEVICE...: makes DIR a prefix (if it is not one yet)
# whose COM ports are exactly those named (COM1 must be among them), or
# re-points the ports of an existing one. Verifies the links Wine made.
wine_prefix() {
  local dir=$1; shift
  local p n have_com1=0
  for p in "$@"; do
    [[ $p =~ ^COM([0-9]+)=(/.+)$ ]] || { _wine_say "bad port mapping '$p' (COMn=/dev/...)"; return 2; }
    case "${BASH_REMATCH[2]}" in /dev/ttyS*) _wine_say "refusing $p: the machine's own serial port"; return 2 ;; esac
    [ "${BASH_REMATCH[1]}" = 1 ] && have_com1=1
  done
  [ "$have_com1" = 1 ] || { _wine_say "COM1 must be named (Wine would link it to /dev/ttyS0)"; return 2; }
  mkdir -p "$dir"
  _wine_env "$dir"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  _wine_write_ports "$dir" "$@"
  if [ ! -e "$dir/.update-timestamp" ]; then
    # The user's folders (Pictures, Documents...) link to $HOME when the
    # prefix is made: a home of the prefix's own keeps what programs write
    # there inside the prefix.
    mkdir -p "$dir/home"
    HOME="$dir/home" wineboot -i >/dev/null 2>&1 || { _wine_say "wineboot failed in $dir"; return 1; }
    wineserver -w
    # The first start may have written the registry anew: name the ports
    # again and restart, so the links follow them.
    _wine_write_ports "$dir" "$@"
  fi
  wine cmd /c exit 0 >/dev/null 2>&1 || true # starts the server: the links are made now
  for p in "$@"; do
    n=${p%%=*}
    n=$(echo "$n" | tr 'A-Z' 'a-z')
    local want=${p#*=} got
    got=$(readlink "$dir/dosdevices/$n" || true)
    if [ "$got" != "$want" ]; then
      _wine_say "$n links to '${got:-nothing}', not '$want': stopping before anything uses it"
      wineserver -k 2>/dev/null || true
      return 1
    fi
  done
}

# wine_in DIR PROGRAM ARGS...: runs a program in a prefix made by wine_prefix.
wine_in() {
  local dir=$1; shift
  [ -e "$dir/.update-timestamp" ] || { _wine_say "$dir is no prefix made by wine_prefix"; return 2; }
  _wine_env "$dir"
  wine "$@"
}

# wine_exec DIR PROGRAM ARGS...: wine_in, replacing the shell, so that a
# caller that started it in the background holds Wine's own process id (a
# signal sent there reaches the program: SIGINT as Ctrl-C).
wine_exec() {
  local dir=$1; shift
  [ -e "$dir/.update-timestamp" ] || { _wine_say "$dir is no prefix made by wine_prefix"; return 2; }
  _wine_env "$dir"
  exec wine "$@"
}

# wine_wait DIR [SECONDS]: waits (up to 300 s) until every program in the
# prefix has ended (an uninstaller that runs on from a copy of itself);
# fails if one is still running then.
wine_wait() {
  _wine_env "$1"
  timeout "${2:-300}" wineserver -w
}

# wine_stop DIR: ends the prefix's server (and the programs still in it).
wine_stop() {
  _wine_env "$1"
  wineserver -k 2>/dev/null || true
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  [ $# -ge 1 ] || { echo "usage: tools/wine-run.sh PROGRAM.exe ARGS..." >&2; exit 2; }
  if [ -n "${TARVIK_WINEPREFIX:-}" ]; then
    wine_in "$TARVIK_WINEPREFIX" "$@"
    exit
  fi
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-wine.XXXXXX")
  trap 'wine_stop "$tmp"; rm -rf "$tmp"' EXIT
  wine_prefix "$tmp" COM1=/dev/null
  status=0
  wine_in "$tmp" "$@" || status=$?
  exit "$status"
fi
