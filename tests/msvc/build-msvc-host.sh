#!/usr/bin/env bash
# Builds the MSVC-ABI test host the way a Visual Studio user builds theirs, with LLVM's
# stand-ins for the MSVC tools: quorlinde rc (resource script and texts.h), rc, cvtres, cl
# and link. The Windows SDK's headers are the mingw-w64 ones here (the only Windows headers
# on this machine): they need -fgnuc-version, and _X86_ on x86; quorlinde.h itself needs
# nothing of theirs. kernel32.lib is made from a short .def.
#
# usage: build-msvc-host.sh x86|x64|arm64 INCLUDE_DIR QUORLINDE_LIB CATALOG TOKEN OUT_EXE TOOL...
#   TOOL... runs the quorlinde tool (a runner such as Wine may come first)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 include=$2 lib=$3 catalog=$4 token=$5 out=$6; shift 6
tool=("$@")
work=$(dirname "$out")/msvc-$arch
rm -rf "$work" && mkdir -p "$work"
case $arch in
  x86) target=i686-pc-windows-msvc machine=x86 dlltool_machine=i386 sdk_defines=(-D_X86_) kernel32=x86 ;;
  x64) target=x86_64-pc-windows-msvc machine=x64 dlltool_machine=i386:x86-64 sdk_defines=(-D_AMD64_) kernel32=x64 ;;
  # ARM64 imports the same KERNEL32 functions, undecorated, as x64.
  arm64) target=aarch64-pc-windows-msvc machine=arm64 dlltool_machine=arm64 sdk_defines=(-D_ARM64_) kernel32=x64 ;;
  *) echo "build-msvc-host: unknown architecture $arch" >&2; exit 2 ;;
esac

"${tool[@]}" --diagnostics-format msvc rc "$catalog" -o "$work/texts.rc" --header "$work/texts.h"
llvm-rc-14 /nologo /fo "$work/texts.res" "$work/texts.rc"
llvm-cvtres-14 /nologo /machine:$machine /out:"$work/texts.obj" "$work/texts.res"
llvm-dlltool-14 -m $dlltool_machine -k -d "$here/kernel32-$kernel32.def" -l "$work/kernel32.lib"
# /Oi- keeps the compiler from turning the host's loops into C runtime calls.
clang-cl-14 --target=$target /nologo /c /O2 /GS- /Oi- /W4 /WX -fgnuc-version=4.2.1 "${sdk_defines[@]}" \
  -imsvc /usr/share/mingw-w64/include /I"$include" /I"$work" /DQUORLINDE_CALLER_TOKEN="$token" \
  /Fo"$work/msvc_host.obj" -- "$here/msvc_host.c"
lld-link-14 /nologo /subsystem:console /entry:HostMain /nodefaultlib /out:"$out" \
  "$work/msvc_host.obj" "$work/texts.obj" "$lib" "$work/kernel32.lib"
