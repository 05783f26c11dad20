#!/usr/bin/env bash
# The release archive: CPack makes quorlinde-<version>-windows.zip with the files a Windows
# developer needs, and the MSVC-ABI host builds from the unpacked archive alone (its
# quorlinde.exe, run under Wine, encodes the catalog): the x64 host prints the texts under
# Wine with the archive's DLL, and the archive's 32-bit DLL expands the x86 host's texts.
#
# usage: dist_test.sh NATIVE_BUILD EMULATED_HOST VERSION TOKEN
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
native_build=$1 emulated_host=$2 version=$3 token=$4
. "$(dirname "$0")/../support/shell_checks.sh"
. "$root/tests/msvc/msvc_hosts.sh"
catalog=$root/examples/texts.catalog
expected=$(catalog_texts "$catalog")

archive=$work/dist/quorlinde-$version-windows.zip
check "CPack writes the archive" cpack --config "$native_build/CPackConfig.cmake" -B "$work/dist" >/dev/null
mkdir "$work/unpacked"
check "it unpacks" cmake -E chdir "$work/unpacked" cmake -E tar xf "$archive"
top=$work/unpacked/quorlinde-$version-windows
listing=$(cd "$top" && find . -type f | sort | paste -sd ' ')
check "it holds exactly the Windows files ($listing)" [ "$listing" = "./Quorlinde.def ./README-VisualStudio.txt \
./arm64/Quorlinde.dll ./arm64/Quorlinde.lib ./arm64/libQuorlinde.dll.a \
./bin/quorlinde.exe ./include/quorlinde.h ./include/quorlinde_format.h ./lib/cmake/Quorlinde/Architecture.cmake \
./lib/cmake/Quorlinde/QuorlindeConfig.cmake ./lib/cmake/Quorlinde/QuorlindeConfigVersion.cmake \
./lib/cmake/Quorlinde/QuorlindeTexts.cmake ./x64/Quorlinde.dll ./x64/Quorlinde.lib ./x64/libQuorlinde.dll.a \
./x86/Quorlinde.dll ./x86/Quorlinde.lib ./x86/libQuorlinde.dll.a" ]

check_msvc_hosts "the archive alone" "$top/include" "$top/x86" "$top/x64" "$top/arm64" "$emulated_host" \
  "$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$top/bin/quorlinde.exe"

finish
