#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run again: it only installs what is missing.
#   tools/install-deps.sh            the packages below
#   tools/install-deps.sh PKG...     these packages instead (other scripts'
#                                    needs, with the same lock handling)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev libjpeg-dev libpng-dev libserialport-dev libcli11-dev nlohmann-json3-dev nettle-dev
  libsqlite3-dev libpq-dev postgresql
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-utils xauth imagemagick openbox
  dbus at-spi2-core python3-gi gir1.2-atspi-2.0
  gdb valgrind python3 ccache chromium strace
  librsvg2-bin help2man man-db dpkg-dev lintian desktop-file-utils
)
[ $# -gt 0 ] && packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Another package manager may hold apt's locks for minutes (on a fresh
# Debian, most often the automatic updates): wait for it, up to
# TARVIK_APT_LOCK_WAIT seconds (ten minutes by default), instead of failing.
# apt can wait for the dpkg lock itself (DPkg::Lock::Timeout), but not for
# the lists and archives locks, and silently: each try waits a few seconds
# at most, and one that failed on a lock is tried again after saying why.
lock_wait=${TARVIK_APT_LOCK_WAIT:-600}
deadline=$(( $(date +%s) + lock_wait ))
apt_get() {
  local err status said=""
  err=$(mktemp)
  while :; do
    status=0
    $SUDO env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=5 "$@" 2>"$err" || status=$?
    if [ "$status" -eq 0 ]; then
      rm -f "$err"
      return 0
    fi
    if grep -Eq "Could not get lock|Unable to (lock|acquire)" "$err"; then
      if [ "$(date +%s)" -lt "$deadline" ]; then
        if [ -z "$said" ]; then
          echo "tools/install-deps.sh: waiting up to ${lock_wait} s for another package manager:" \
            "$(grep -m1 -Eo "(Could not get|Unable to) .*" "$err")" >&2
          said=1
        fi
        sleep 5
        continue
      fi
      echo "tools/install-deps.sh: apt's lock was still held after ${lock_wait} s" \
        "(TARVIK_APT_LOCK_WAIT); try again once the other package manager is done" >&2
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$status"
  done
}

echo "Installing: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
