# Shared set-up for the demo, test and benchmark commands; sourced, not run.
# Installs what is missing, builds a preset's tree, gives a display (Xvfb when none
# is set), makes the Wine prefix, and ends everything it started when the caller exits.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$repo/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
log_dir=$repo/build/logs
mkdir -p "$log_dir"

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools wine wine64
          xvfb x11-utils imagemagick icoutils xdotool googletest clang libclang-rt-14-dev clang-19 lld-19 llvm-19 clang-format-14
          python3)
# Wine's 32-bit side, and Mesa's 32-bit GL, which recommends would bring, for 32-bit Direct3D.
i386_packages=(wine32:i386 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386)

# setup_failed STEP LOG: says which set-up step failed and shows the end of its log.
setup_failed() {
  echo "Set-up step failed: $1 (log: $2)" >&2
  [ ! -s "$2" ] || tail -n 40 "$2" | sed 's/^/  | /' >&2
  return 1
}

ensure_packages() {
  local missing=() p
  for p in "${packages[@]}" "${i386_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386 >"$log_dir/dpkg-architecture.log" 2>&1 ||
      { setup_failed "dpkg --add-architecture i386" "$log_dir/dpkg-architecture.log"; return 1; }
  fi
  $sudo apt-get update -q >"$log_dir/apt-update.log" 2>&1 ||
    { setup_failed "apt-get update" "$log_dir/apt-update.log"; return 1; }
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" \
    </dev/null >"$log_dir/apt-install.log" 2>&1 ||
    { setup_failed "apt-get install ${missing[*]}" "$log_dir/apt-install.log"; return 1; }
}

# build_tree PRESET [cmake --build args...]: configures the preset's tree, its output in a
# log that is shown only when configuring fails, then builds it. The preset alone
# configures it: every command that builds a tree builds it the same way.
build_tree() {
  local preset=$1
  shift
  local log="$log_dir/configure-$preset.log" fresh=()
  # A tree configured with another toolchain (the mingw trees were g++ ones before they
  # moved to clang) starts afresh: CMake keeps a tree's compiler for good.
  local cache=$repo/build/$preset/CMakeCache.txt toolchain
  toolchain=$(python3 -c 'import json, sys
for p in json.load(open(sys.argv[1]))["configurePresets"]:
    if p["name"] == sys.argv[2]:
        print(p.get("toolchainFile", "").replace("${sourceDir}", sys.argv[3]))' "$repo/CMakePresets.json" "$preset" "$repo")
  if [ -f "$cache" ] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$cache" &&
    ! { [ -z "$toolchain" ] && ! grep -q '^CMAKE_TOOLCHAIN_FILE:' "$cache"; }; then
    fresh=(--fresh)
  fi
  # So does one whose toolchain file now names another compiler (the clang trees moved
  # from clang 14 to 19): CMake keeps the compiler it found first, whatever the file says later.
  local wanted cached
  if [ ${#fresh[@]} -eq 0 ] && [ -n "$toolchain" ] && [ -f "$cache" ]; then
    printf 'include("%s")\nmessage("${CMAKE_CXX_COMPILER}")\n' "$toolchain" >"$log_dir/toolchain-compiler-$preset.cmake"
    wanted=$(cmake -P "$log_dir/toolchain-compiler-$preset.cmake" 2>&1 </dev/null) || wanted=
    cached=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$repo/build/$preset"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -n 1)
    [ -n "$wanted" ] && [ "$(command -v "$wanted" || echo "$wanted")" = "$cached" ] || fresh=(--fresh)
  fi
  (cd "$repo" && cmake --preset "$preset" "${fresh[@]}") >"$log" 2>&1 ||
    { setup_failed "configuring the $preset tree" "$log"; return 1; }
  (cd "$repo" && cmake --build --preset "$preset" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@") ||
    { echo "Set-up step failed: building the $preset tree (its errors are above)" >&2; return 1; }
}

xvfb_pid=
wine_started=
desktop_keeper_pid=
making_prefix=

end_started_processes() {
  if [ -n "$making_prefix" ]; then
    # Interrupted while the prefix was being made: its server and services go, and
    # so does the half-made prefix, so the next run makes it whole.
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
  if [ -n "$desktop_keeper_pid" ]; then
    kill "$desktop_keeper_pid" 2>/dev/null || true
    wait "$desktop_keeper_pid" 2>/dev/null || true
  fi
  if [ -n "$wine_started" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap end_started_processes EXIT
# Ctrl-C ends the command even when the foreground program (wineboot) survives it.
trap 'echo "Interrupted" >&2; exit 130' INT TERM

ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  # Xvfb takes a free display number itself and writes it once it accepts clients:
  # a number picked here could be taken by another run before Xvfb gets it.
  local number_file="$log_dir/xvfb.display" n
  : >"$number_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >"$log_dir/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    n=$(head -n 1 "$number_file")
    if [ -n "$n" ]; then
      export DISPLAY=":$n"
      xdpyinfo >/dev/null 2>&1 && return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  setup_failed "starting Xvfb" "$log_dir/xvfb.log"
}

make_wine_prefix() {
  echo "Making the Wine prefix in $WINEPREFIX (about 15 s)"
  making_prefix=1
  mkdir -p "$WINEPREFIX"
  # Its exit code is not telling: a 64-bit-only Wine complains about syswow64 and goes on.
  # Both run in the background so that Ctrl-C interrupts the wait at once (bash runs
  # a trap only after a foreground program ends, and wineboot outlives the signal).
  # The address space laid out without randomization, as wine-run starts programs.
  local fixed_layout=()
  ! setarch "$(uname -m)" -R true 2>/dev/null || fixed_layout=(setarch "$(uname -m)" -R)
  "${fixed_layout[@]}" wineboot -i >"$log_dir/wineboot.log" 2>&1 </dev/null &
  wait $! || true
  wineserver -w >/dev/null 2>&1 </dev/null &
  wait $! || true
  making_prefix=
  [ -f "$WINEPREFIX/system.reg" ] || { setup_failed "making the Wine prefix (wineboot -i)" "$log_dir/wineboot.log"; return 1; }
}

# prefix_starts_programs LOG: whether the prefix runs a 64-bit program and, with Wine's
# 32-bit side installed, a 32-bit one. A prefix made before wine32 was installed runs
# neither (exit 53, "could not load kernel32.dll") and has no syswow64\kernel32.dll.
prefix_starts_programs() {
  local log=$1 status=0
  : >"$log"
  if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
      echo "no drive_c/windows/syswow64/kernel32.dll: the prefix was made without Wine's 32-bit side" >>"$log"
      return 1
    fi
    "$repo/scripts/wine-run" 'C:\windows\syswow64\cmd.exe' /c exit 0 </dev/null >>"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { echo "a 32-bit program exited with $status" >>"$log"; return 1; }
  fi
  "$repo/scripts/wine-run" cmd /c exit 0 </dev/null >>"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { echo "a 64-bit program exited with $status" >>"$log"; return 1; }
}

# Keep one server for the whole run instead of one per program. It fails when a
# server already runs for the prefix: that one is someone else's, and stays.
start_wine_server() {
  if wineserver -p >/dev/null 2>&1 </dev/null; then
    wine_started=1
  fi
}

ensure_wine_prefix() {
  local check="$log_dir/wine-prefix-check.log"
  [ -f "$WINEPREFIX/system.reg" ] || make_wine_prefix || return 1
  start_wine_server
  if ! prefix_starts_programs "$check"; then
    echo "The Wine prefix in $WINEPREFIX cannot start programs ($(tail -n 1 "$check")); making it anew"
    if [ -z "$wine_started" ]; then
      setup_failed "remaking the Wine prefix: another run's wine server uses it; end that run first" "$check"
      return 1
    fi
    wineserver -k >/dev/null 2>&1 </dev/null || true
    wine_started=
    rm -rf "$WINEPREFIX"
    make_wine_prefix || return 1
    start_wine_server
    prefix_starts_programs "$check" || { setup_failed "starting a program in the new Wine prefix" "$check"; return 1; }
  fi
  # A crash must fail its test, not wait on a dialog.
  "$repo/scripts/wine-run" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >"$log_dir/wine-reg.log" 2>&1 </dev/null ||
    { setup_failed "turning off Wine's crash dialog (wine reg add)" "$log_dir/wine-reg.log"; return 1; }
}

# hold_wine_desktop KEEPER: starts KEEPER (the built wine-desktop-keeper.exe), with its
# output detached, so that the prefix's desktop process is up for the whole run and
# no test starts one that would hold the test's output open (see its source).
hold_wine_desktop() {
  local keeper=$1 ready="$log_dir/desktop-keeper.log" attempt
  # Once, right after an earlier run had ended its server, the keeper ended before
  # the desktop was up; a second start found a server of its own.
  for attempt in 1 2 3; do
    : >"$ready"
    "$repo/scripts/wine-run" "$keeper" >"$ready" 2>/dev/null </dev/null &
    desktop_keeper_pid=$!
    for _ in $(seq 1 300); do
      grep -q 'desktop ready' "$ready" && return 0
      kill -0 "$desktop_keeper_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$desktop_keeper_pid" 2>/dev/null || true
    wait "$desktop_keeper_pid" 2>/dev/null || true
    desktop_keeper_pid=
    sleep 1
  done
  setup_failed "holding Wine's desktop ($keeper did not report it ready)" "$ready"
}

# program_name BITNESS FIELD: that field of the programs' names of BITNESS (64 or 32), such
# as receiverWindowTitle, as common/family/program_names.h gives it to the programs.
program_name() {
  python3 "$repo/common/family/program_names.py" "$1" "$2"
}

# find_window TITLE [SECONDS]: waits up to SECONDS (default 30) for a visible window
# titled exactly TITLE on $DISPLAY and prints its id; fails when none shows.
find_window() {
  local title=$1 seconds=${2:-30} id
  for _ in $(seq 1 $((seconds * 10))); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "no window titled '$title' on $DISPLAY" >&2
  return 1
}

# close_program IMAGE PID [SECONDS]: asks the Windows program IMAGE.exe, started by
# this shell as PID, to close as its window's close box would, and waits up to
# SECONDS (default 15) for it. Returns its exit status, or 124 when it stayed and
# had to be ended.
close_program() {
  local image=$1 pid=$2 seconds=${3:-15}
  # The 64-bit taskkill (wine-run's choice for Wine's own tools): under Wine 8 the
  # 32-bit one finds no 64-bit process by its name.
  "$repo/scripts/wine-run" taskkill /im "$image" >/dev/null 2>&1 </dev/null || true
  for _ in $(seq 1 $((seconds * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$image did not close within $seconds s; ending it" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  local status=0
  wait "$pid" || status=$?
  return "$status"
}
