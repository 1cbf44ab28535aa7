# Sourced by the scripts that need an X display (tools/test.sh,
# tools/test-windows.sh, .ci/run): start_xvfb FIRST LAST starts a private
# Xvfb on the first free display number from FIRST to LAST, exports DISPLAY
# and sets xvfb_pid (the caller stops it by that pid); returns 1 when none
# could be started.
#
# -noreset: by default the server resets when its last client leaves, and a
# GUI test that connects during the reset finds no display (seen on a loaded
# machine, between two tests). A server that lost the race for its number
# to another one ends at once: the next number is tried.
start_xvfb() {
  local n
  xvfb_pid=""
  for n in $(seq "$1" "$2"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X$n" ] || ! kill -0 "$xvfb_pid" 2>/dev/null && break
      sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=":$n"
      return 0
    fi
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  return 1
}
