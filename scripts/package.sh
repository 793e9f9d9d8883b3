#!/usr/bin/env bash
# Installs what is missing, builds the Windows tree and makes the release zip (and its
# symbols zip) in build/package/; prints the zip's path and size.
set -euo pipefail
source "$(dirname "$0")/environment.sh"

ensure_packages
cd "$repo"
build_tree mingw -j "$(nproc)"

# CPack's staging folders stay in the build tree; build/package gets the zips alone.
staging=$repo/build/mingw/cpack
out=$repo/build/package
rm -rf "$staging"
cpack --config build/mingw/CPackConfig.cmake -B "$staging" >"$log_dir/cpack.log" 2>&1 || { cat "$log_dir/cpack.log"; exit 1; }
mkdir -p "$out"
rm -f "$out"/*.zip
mv "$staging"/*.zip "$out"/

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/mingw/CPackConfig.cmake)
zip=$out/vantrel-test-programs-$version-win64.zip
[ -f "$zip" ] || { echo "no $zip; see $log_dir/cpack.log" >&2; exit 1; }
bytes=$(stat -c %s "$zip")
echo "$zip: $(((bytes + 1023) / 1024)) KiB ($bytes bytes)"
symbols=$out/vantrel-test-programs-$version-win64-symbols.zip
[ ! -f "$symbols" ] || echo "Symbols for crash dumps: $symbols"
