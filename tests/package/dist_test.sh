#!/usr/bin/env bash
# The release archive: CPack makes ARCHIVE_NAME.zip (quorlinde-<version>-windows, with the
# token in the name when it is not the default) with the files a Windows developer needs
# (and the licences of what its tool links), stating the version, token and machines in
# build-info.txt and the token in the Visual Studio readme, and the MSVC-ABI host builds from the unpacked archive alone (its
# quorlinde.exe, run under Wine, encodes the catalog): the x64 host prints the texts under
# Wine with the archive's DLL, and the archive's 32-bit DLL expands the x86 host's texts. Its
# quorlinde.exe writes a DLL for any token from the archive's own. The archive's CMake
# package builds the example here with its own toolchain file and Wine.
#
# usage: dist_test.sh NATIVE_BUILD EMULATED_HOST ARCHIVE_NAME VERSION TOKEN
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
native_build=$1 emulated_host=$2 archive_name=$3 version=$4 token=$5
. "$(dirname "$0")/../support/shell_checks.sh"
. "$root/tests/msvc/msvc_hosts.sh"
catalog=$root/examples/texts.catalog
expected=$(catalog_texts "$catalog")

archive=$work/dist/$archive_name.zip
check "CPack writes the archive" cpack --config "$native_build/CPackConfig.cmake" -B "$work/dist" >/dev/null
mkdir "$work/unpacked"
check "it unpacks" cmake -E chdir "$work/unpacked" cmake -E tar xf "$archive"
top=$work/unpacked/$archive_name
listing=$(cd "$top" && find . -type f | sort | paste -sd ' ')
check "it holds exactly the Windows files ($listing)" [ "$listing" = "\
./arm64/Quorlinde.dll ./arm64/Quorlinde.lib ./arm64/libQuorlinde.dll.a ./arm64/observing/Quorlinde.dll \
./bin/quorlinde.exe ./include/quorlinde.h ./include/quorlinde_format.h ./lib/cmake/Quorlinde/Architecture.cmake \
./lib/cmake/Quorlinde/QuorlindeConfig.cmake ./lib/cmake/Quorlinde/QuorlindeConfigVersion.cmake \
./lib/cmake/Quorlinde/QuorlindeTexts.cmake ./lib/cmake/Quorlinde/toolchain-i686-w64-mingw32.cmake \
./lib/cmake/Quorlinde/toolchain-x86_64-w64-mingw32.cmake \
./share/quorlinde/LICENSE ./share/quorlinde/Quorlinde.def ./share/quorlinde/README-VisualStudio.txt \
./share/quorlinde/README-texts.md ./share/quorlinde/build-info.txt \
./share/quorlinde/capstone/LICENSE.TXT ./share/quorlinde/capstone/LICENSE_LLVM.TXT \
./x64/Quorlinde.dll ./x64/Quorlinde.lib ./x64/libQuorlinde.dll.a ./x64/observing/Quorlinde.dll \
./x86/Quorlinde.dll ./x86/Quorlinde.lib ./x86/libQuorlinde.dll.a ./x86/observing/Quorlinde.dll" ]
check "it carries the licences of Capstone, which its quorlinde.exe links" \
  grep -q 'software license for Capstone' "$top/share/quorlinde/capstone/LICENSE.TXT"

check "build-info.txt states the version, the DLLs' token and the machines" [ "$(grep -v '^#' "$top/share/quorlinde/build-info.txt")" = "version $version
caller_token ${token%u}
machines x86 x64 arm64" ]
check "the Visual Studio readme gives the DLLs' token" grep -q "QUORLINDE_CALLER_TOKEN=${token%u} " "$top/share/quorlinde/README-VisualStudio.txt"

# The archive's quorlinde.exe carries the archive's DLLs: for the archive's own token it
# writes them as they are, and for another token a copy that accepts it.
wine_tool() { (cd "$work" && "$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$top/bin/quorlinde.exe" "$@"); }
for machine in x86 x64 arm64; do
  wine_tool dll --token "${token%u}" --machine $machine -o same-$machine >/dev/null 2>&1
  check "the archive's tool writes its own $machine DLL for its token" cmp -s "$work/same-$machine/Quorlinde.dll" "$top/$machine/Quorlinde.dll"
done
wine_tool dll --observe --machine arm64 -o observing >/dev/null 2>&1
check "and the observing build it carries" cmp -s "$work/observing/Quorlinde.dll" "$top/arm64/observing/Quorlinde.dll"
wine_tool dll --token 0x2468ACE0 --machine x86 -o other-token >/dev/null 2>&1
check "and for another token a DLL that accepts it" \
  grep -q '"accepted_token": "0x2468ACE0"' <("$native_build/quorlinde" host --json "$work/other-token/Quorlinde.dll")

check_msvc_hosts "the archive alone" "$top/include" "$top/x86" "$top/x64" "$top/arm64" "$emulated_host" \
  "$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$top/bin/quorlinde.exe"

# The archive's CMake package on this machine, which is not Windows: its mingw-w64 toolchain
# file builds the example, the package finds Wine to run its quorlinde.exe, and
# quorlinde_copy_dll puts the DLL beside the program, which then prints the catalog's texts.
"$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" cmd /c exit >/dev/null 2>&1  # the prefix exists
cp -r "$root/examples" "$work/example"
check "the example configures against the archive's package and toolchain file" \
  cmake -S "$work/example" -B "$work/example-build" -DCMAKE_PREFIX_PATH="$top" \
    -DCMAKE_TOOLCHAIN_FILE="$top/lib/cmake/Quorlinde/toolchain-x86_64-w64-mingw32.cmake" >"$work/example.log" 2>&1
check "the package found Wine for its quorlinde.exe" grep -q '^QUORLINDE_WINE:FILEPATH=.*wine' "$work/example-build/CMakeCache.txt"
check "and the example builds, its texts encoded by quorlinde.exe under Wine" \
  env WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all cmake --build "$work/example-build" >>"$work/example.log" 2>&1
check "quorlinde_copy_dll put Quorlinde.dll beside greeter.exe" cmp -s "$top/x64/Quorlinde.dll" "$work/example-build/Quorlinde.dll"
texts=$("$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$work/example-build/greeter.exe" | tr -d '\r' | sort)
check "and greeter.exe prints the catalog's texts" [ "$texts" = "$expected" ]
[ "$failed" = 0 ] || cat "$work/example.log" >&2

finish
