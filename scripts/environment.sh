# Shared set-up for the demo and test commands; sourced, not run.
# Installs what is missing, gives a display (Xvfb when none is set), makes the
# Wine prefix, and ends everything it started when the caller exits.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$repo/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
log_dir=$repo/build/logs
mkdir -p "$log_dir"

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xvfb x11-utils
          imagemagick icoutils xdotool googletest clang libclang-rt-14-dev clang-format-14 python3)

ensure_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q >"$log_dir/apt-update.log" 2>&1 || { cat "$log_dir/apt-update.log"; return 1; }
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" \
    </dev/null >"$log_dir/apt-install.log" 2>&1 || { tail -n 40 "$log_dir/apt-install.log"; return 1; }
}

xvfb_pid=
wine_started=

end_started_processes() {
  if [ -n "$wine_started" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap end_started_processes EXIT

ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$log_dir/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start; see $log_dir/xvfb.log" >&2
  return 1
}

ensure_wine_prefix() {
  wine_started=1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Making the Wine prefix in $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # Its exit code is not telling: a 64-bit-only Wine complains about syswow64 and goes on.
    wineboot -i >"$log_dir/wineboot.log" 2>&1 </dev/null || true
    wineserver -w >/dev/null 2>&1 || true
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot failed; see $log_dir/wineboot.log" >&2; return 1; }
  fi
  # Keep one server for the whole run instead of one per program; it fails only
  # when a server already runs.
  wineserver -p >/dev/null 2>&1 </dev/null || true
  # A crash must fail its test, not wait on a dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 </dev/null
}
