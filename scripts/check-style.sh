#!/usr/bin/env bash
# Fails when a tracked file drifts from .clang-format or .editorconfig; prints what to run.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format-14 --dry-run --Werror "${sources[@]}" 2>"${TMPDIR:-/tmp}/clang-format.$$"; then
  grep -E '^[^ ].*: (error|warning):' "${TMPDIR:-/tmp}/clang-format.$$" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  echo "Run: clang-format-14 -i \$(git ls-files '*.cpp' '*.h')"
  status=1
fi
rm -f "${TMPDIR:-/tmp}/clang-format.$$"

# Constant names are UpperCamel (docs/building.md); the contract's names and the DDS format's own keep theirs.
if git grep -nE '\b(constexpr|const)\b[^=(;]*\b(k[A-Z][A-Za-z0-9]*|[A-Z][A-Z0-9]*_[A-Z0-9_]+)\s*(=|\[|\{)' \
  -- '*.cpp' '*.h' ':!partner/' ':!dds/dds_file_format.h' ':!dds/native_platform_names.h' | sed 's/^/constant not in UpperCamel: /'; then
  status=1
fi

# What .editorconfig asks of every text file: LF, no trailing blanks (but in Markdown), a final newline.
mapfile -t texts < <(git ls-files | grep -vE '\.(dds|ico|png)$' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
for f in "${texts[@]}"; do
  if grep -q $'\r' "$f"; then echo "CR line ends: $f"; status=1; fi
  if [[ "$f" != *.md ]] && grep -qE '[[:blank:]]+$' "$f"; then echo "trailing blanks: $f"; status=1; fi
  if [ -s "$f" ] && [ "$(tail -c 1 "$f" | od -An -c | tr -d ' ')" != '\n' ]; then echo "no final newline: $f"; status=1; fi
  if [[ "$f" =~ \.(cpp|h|cmake|sh|py|fx|yml|json)$|CMakeLists\.txt$ ]] && grep -qP '^\t' "$f"; then
    echo "tab indent: $f"; status=1
  fi
done
[ $status -eq 0 ] && echo "Style: clang-format and .editorconfig hold for ${#texts[@]} files."
exit $status
