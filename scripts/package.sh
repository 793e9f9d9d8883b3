#!/usr/bin/env bash
# Installs what is missing, builds the x64 and the 32-bit Windows trees (clang and
# lld: the images the tests run, with their PDBs) and makes their release zips, each
# with its symbols zip, in build/package/, and SHA256SUMS.txt beside them; prints each
# zip's path and size. It builds the trees exactly as scripts/test.sh does, so either
# may run first and neither rebuilds what the other built; the zips of one commit are
# the same bytes from any clone (docs/release.md).
set -euo pipefail
source "$(dirname "$0")/environment.sh"

ensure_packages
cd "$repo"
out=$repo/build/package
mkdir -p "$out"
rm -f "$out"/*.zip "$out"/SHA256SUMS.txt

# package PRESET BITNESS: the zips of one tree. CPack's staging folders stay in the
# build tree; build/package gets the zips alone.
package() {
  local preset=$1 arch staging=$repo/build/$1/cpack log=$log_dir/cpack-$1.log
  arch=$(program_name "$2" releaseTag)
  build_tree "$preset"
  rm -rf "$staging"
  cpack --config "build/$preset/CPackConfig.cmake" -B "$staging" >"$log" 2>&1 ||
    { setup_failed "packaging the $preset tree (cpack)" "$log"; exit 1; }
  mv "$staging"/*.zip "$out"/
  local version zip symbols bytes
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "build/$preset/CPackConfig.cmake")
  zip=$out/vantrel-test-programs-$version-$arch.zip
  [ -f "$zip" ] || { echo "no $zip; see $log" >&2; exit 1; }
  bytes=$(stat -c %s "$zip")
  echo "$zip: $(((bytes + 1023) / 1024)) KiB ($bytes bytes)"
  symbols=$out/vantrel-test-programs-$version-$arch-symbols.zip
  [ ! -f "$symbols" ] || echo "Symbols for crash dumps: $symbols"
}

package mingw 64
package mingw32 32
# In the form sha256sum -c reads; Windows' Get-FileHash prints the same digits.
(cd "$out" && LC_ALL=C sha256sum -- *.zip >SHA256SUMS.txt)
echo "Checksums: $out/SHA256SUMS.txt"
