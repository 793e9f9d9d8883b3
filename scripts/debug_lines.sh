# Reading the stand-in libraries' debug lines from a program's Wine log, for the demo
# and the tests; sourced, not run. The outcome words come from standins/debug_line.h,
# where the libraries print them from.

debug_lines_header=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/standins/debug_line.h

# debug_lines LOG: the lines a program wrote (Wine's debugstr channel), without Wine's
# prefix and quoting.
debug_lines() {
  sed -n 's/^.*OutputDebugStringA "\(.*\)\\n"$/\1/p' "$1" | sed 's/\\"/"/g'
}

# debug_line_text NAME: the outcome text that debug_line.h names NAME.
debug_line_text() {
  local text
  text=$(sed -n "s/^constexpr char $1\[\] = \"\(.*\)\";\$/\1/p" "$debug_lines_header")
  [ -n "$text" ] || { echo "debug_lines.sh: $debug_lines_header names no text $1" >&2; return 1; }
  printf '%s\n' "$text"
}

# asked_without_handle LINES: whether a CreateDX9ExTexture of LINES gave no handle;
# every outcome but a shared texture leaves it 0.
asked_without_handle() {
  local requests shared
  shared=$(debug_line_text TextureSharedText) || return 1
  requests=$(grep '^VantrelUtils: CreateDX9ExTexture(' <<<"$1") || return 1
  grep -vqF -- "$shared" <<<"$requests"
}

# told_of_texture LINES: whether LINES tell their partner of a texture (the line the
# watcher writes for each shared callback, standins/vantrel/watcher.cpp).
told_of_texture() {
  grep -q '^Vantrel: told .* of texture ' <<<"$1"
}
