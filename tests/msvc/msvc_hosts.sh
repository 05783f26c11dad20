# Shared by the tests that build the MSVC-ABI hosts (source it after shell_checks.sh, with
# $root, $catalog, $token and $expected set).
#
# check_msvc_hosts WHERE INCLUDE_DIR X86_DIR X64_DIR ARM64_DIR EMULATED_HOST TOOL...
#   builds the x86, x64 and ARM64 hosts against INCLUDE_DIR's quorlinde.h and Quorlinde.lib
#   from X86_DIR, X64_DIR and ARM64_DIR (WHERE says where from, for the messages), runs the
#   x64 host under Wine beside X64_DIR's DLL, and expands the x86 and ARM64 hosts' resources
#   with X86_DIR's and ARM64_DIR's DLLs in the emulator: all must give the catalog's texts.
#   TOOL... runs the quorlinde tool.
check_msvc_hosts() {
  local where=$1 include=$2 x86_dir=$3 x64_dir=$4 arm64_dir=$5 emulated_host=$6; shift 6
  local name directory texts
  for name in x86 x64 arm64; do
    case $name in x86) directory=$x86_dir ;; x64) directory=$x64_dir ;; arm64) directory=$arm64_dir ;; esac
    check "the $name MSVC-ABI host builds from $where" \
      "$root/tests/msvc/build-msvc-host.sh" "$name" "$include" "$directory/Quorlinde.lib" "$catalog" "$token" \
      "$work/host-$name.exe" "$@"
  done
  cp "$x64_dir/Quorlinde.dll" "$work/"
  texts=$("$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$work/host-x64.exe" | tr -d '\r' | sort)
  check "the x64 host from $where prints the catalog's texts under Wine" [ "$texts" = "$expected" ]
  texts=$("$emulated_host" "$x86_dir/Quorlinde.dll" "$work/host-x86.exe" | sort)
  check "the 32-bit DLL from $where expands the x86 host's resources into the catalog's texts" \
    [ "$texts" = "$expected" ]
  texts=$("$emulated_host" "$arm64_dir/Quorlinde.dll" "$work/host-arm64.exe" | sort)
  check "the ARM64 DLL from $where expands the ARM64 host's resources into the catalog's texts" \
    [ "$texts" = "$expected" ]
  check "the ARM64 host imports LoadStrings by name from Quorlinde.dll" \
    grep -q "LoadStrings" <(llvm-readobj-14 --coff-imports "$work/host-arm64.exe" | grep -A8 "Name: Quorlinde.dll")
}
