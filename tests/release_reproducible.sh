#!/usr/bin/env bash
# release_reproducible.sh CMAKE TOOLCHAIN CPACK CPACK_CONFIG: what makes two clones of
# one commit give the same zips.
#   - A small program and DLL (tests/reproducible_fixture: __FILE__, libstdc++, a
#     resource, a stack-protected array, a .def file) built under the tree's build
#     policy in two folders of different depth, one after the other, give the same
#     images and the same PDBs.
#   - The tree's zips list their entries in name order, every one dated at the time
#     of the commit the tree was configured from, whenever the zips were made.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
cmake=$1 toolchain=$2 cpack=$3 config=$4
llvm=/usr/lib/llvm-19/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/checks.sh"

folders=("$work/one/src" "$work/second/folder/deeper/src")
for folder in "${folders[@]}"; do
  mkdir -p "$(dirname "$folder")"
  cp -r "$here/reproducible_fixture" "$folder"
  "$cmake" -G Ninja -S "$folder" -B "$folder/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SOURCE_DIR="$repo" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
  "$cmake" --build "$folder/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
done
for file in fixture.exe fixture.pdb fixture-library.dll fixture-library.pdb; do
  first=${folders[0]}/build/$file second=${folders[1]}/build/$file
  if cmp -s "$first" "$second"; then
    echo "$file: the same $(stat -c %s "$first") bytes from both folders"
  else
    fail "$file differs between the two folders in $(cmp -l "$first" "$second" | wc -l) bytes"
  fi
done
# The source's path in the PDB is rooted at C:\vantrel, not at either folder.
"$llvm/llvm-pdbutil" dump --l "${folders[0]}/build/fixture.pdb" >"$work/lines.txt"
grep -qF 'C:\vantrel\main.cpp' "$work/lines.txt" || fail "fixture.pdb does not name C:\\vantrel\\main.cpp"
grep -qF "$work" "$work/lines.txt" && fail "fixture.pdb names a build folder: $(grep -m1 -F "$work" "$work/lines.txt")"

# The zips: entries in name order, each dated at the commit's time.
"$cpack" --config "$config" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
source_time=$(sed -n 's/^set(CPACK_VANTREL_SOURCE_TIME "\(.*\)")$/\1/p' "$config")
if commit_time=$(git -C "$repo" log -1 --format=%ct 2>/dev/null); then
  [ "$source_time" = "$commit_time" ] || fail "the zips are dated $source_time, the commit $commit_time"
fi
for zip in "$work"/cpack/*.zip; do
  problems=$(python3 - "$zip" "$source_time" <<'PYTHON'
import sys, time, zipfile
entries = zipfile.ZipFile(sys.argv[1]).infolist()
names = [entry.filename for entry in entries]
stamp = time.gmtime(max(int(sys.argv[2]), 315532800))[:6]
# A zip stores the seconds halved: an odd second reads back one less.
stamp = stamp[:5] + (stamp[5] - stamp[5] % 2,)
if names != sorted(names, key=lambda name: name.encode()):
    print("entries not in name order: " + " ".join(names))
for entry in entries:
    if entry.date_time != stamp:
        print(f"{entry.filename} dated {entry.date_time}, not {stamp}")
PYTHON
)
  [ -z "$problems" ] || fail "$(basename "$zip"): $problems"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "a program's and a DLL's images and PDBs the same from two folders; the zips in name order, dated at the commit"
