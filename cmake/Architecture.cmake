# What differs between the processor architectures Quorlinde.dll is built for, in one table:
# a new architecture is one row. Everything else asks the table; nothing asks pointer size.
#
# Per architecture:
#   PROCESSORS         the names CMake gives it (CMAKE_SYSTEM_PROCESSOR, a generator
#                      platform, or an MSVC compiler's architecture id)
#   PRESET             the CMake preset that builds its DLL (build/<preset>/Quorlinde.dll)
#   PE_MACHINE         the tool's pe::Machine for its programs (pe/pe_file.h); the tool's code
#                      takes each machine's name (the architecture's) and preset from the
#                      header cmake/ArchitectureHeader.cmake writes from this table
#   DLLTOOL_MACHINE    llvm-dlltool's -m for its import libraries
#   ENTRY              the DLL's entry symbol
#   LINK_OPTIONS       what its link needs beyond the common options
#   EXPANSION_PATHS    the expansion paths its builds have beyond the scalar one, which all
#                      have (fragments/ExpansionPaths.cmake gives their sources, and the
#                      definitions by which fragments/expansion_paths.h lists them)
#   STDCALL            whether its calls are stdcall, so that hosts refer to LoadStrings@16
#   BITS               its pointer size
#   RUNS_HERE          whether its programs run for real on this build machine (under Wine)
#   HOSTED             whether a C and C++ library exists for it here, for the Windows tool
#                      and test hosts; without one only the freestanding DLL is built
#   COMPILE_OPTIONS    what its DLL's compiler needs beyond the common options
#   TOOLCHAIN          "mingw" (GCC, GNU ld) or "llvm" (clang for the MSVC ABI, lld-link)
#   PACKAGED           whether the package and the release archive carry it yet
set(QUORLINDE_ARCHITECTURES x86 x64 arm64)

set(QUORLINDE_x86_PROCESSORS x86 X86 i386 i486 i586 i686 Win32 WIN32)
set(QUORLINDE_x86_PRESET win32)
set(QUORLINDE_x86_PE_MACHINE X86)
set(QUORLINDE_x86_DLLTOOL_MACHINE i386)
set(QUORLINDE_x86_ENTRY _DllMain@12)
# The .def names the export undecorated; stdcall-fixup binds it to _LoadStrings@16 without a
# warning. NO_SEH: the DLL has no exception handlers, and says so to the loader.
set(QUORLINDE_x86_LINK_OPTIONS -Wl,--enable-stdcall-fixup -Wl,--no-seh)
# The 32-bit DLL has the scalar path only: nothing else could be proven by execution here.
set(QUORLINDE_x86_EXPANSION_PATHS)
set(QUORLINDE_x86_STDCALL TRUE)
set(QUORLINDE_x86_BITS 32)
set(QUORLINDE_x86_RUNS_HERE FALSE)  # no 32-bit mode here: the emulator runs it
set(QUORLINDE_x86_HOSTED TRUE)
# 32-bit x86 unwinds through frame chains, not tables: none are needed.
set(QUORLINDE_x86_COMPILE_OPTIONS -fno-asynchronous-unwind-tables -fno-unwind-tables)
set(QUORLINDE_x86_TOOLCHAIN mingw)
set(QUORLINDE_x86_PACKAGED TRUE)

set(QUORLINDE_x64_PROCESSORS x64 X64 x86_64 AMD64 amd64)
set(QUORLINDE_x64_PRESET win64)
set(QUORLINDE_x64_PE_MACHINE X64)
set(QUORLINDE_x64_DLLTOOL_MACHINE i386:x86-64)
set(QUORLINDE_x64_ENTRY DllMain)
set(QUORLINDE_x64_LINK_OPTIONS)
set(QUORLINDE_x64_EXPANSION_PATHS avx512)
set(QUORLINDE_x64_STDCALL FALSE)
set(QUORLINDE_x64_BITS 64)
set(QUORLINDE_x64_RUNS_HERE TRUE)
set(QUORLINDE_x64_HOSTED TRUE)
# x64 keeps its unwind tables (.pdata/.xdata): without a function table entry for every
# function that saves registers or calls out, a fault inside the DLL cannot be unwound to the
# host's handler. The x64 stack is only 16-byte aligned, while GCC spills 64-byte registers
# with aligned moves; the assembler turns every aligned vector move into an unaligned one.
set(QUORLINDE_x64_COMPILE_OPTIONS -Wa,-muse-unaligned-vector-move)
set(QUORLINDE_x64_TOOLCHAIN mingw)
set(QUORLINDE_x64_PACKAGED TRUE)

set(QUORLINDE_arm64_PROCESSORS arm64 ARM64 aarch64 AARCH64)
set(QUORLINDE_arm64_PRESET winarm64)
set(QUORLINDE_arm64_PE_MACHINE Arm64)
set(QUORLINDE_arm64_DLLTOOL_MACHINE arm64)
set(QUORLINDE_arm64_ENTRY DllMain)
set(QUORLINDE_arm64_LINK_OPTIONS)
set(QUORLINDE_arm64_EXPANSION_PATHS)
set(QUORLINDE_arm64_STDCALL FALSE)
set(QUORLINDE_arm64_BITS 64)
set(QUORLINDE_arm64_RUNS_HERE FALSE)
set(QUORLINDE_arm64_HOSTED FALSE)
# mingw-w64's Windows headers want a GNU compiler; the C++ headers are the freestanding few
# in library/freestanding/. Unwind tables (.pdata/.xdata) for every function, as on x64.
set(QUORLINDE_arm64_COMPILE_OPTIONS -fgnuc-version=4.2.1 -D_ARM64_ -ffreestanding -nostdinc++ -fasynchronous-unwind-tables)
set(QUORLINDE_arm64_TOOLCHAIN llvm)
set(QUORLINDE_arm64_PACKAGED TRUE)

# Sets `result` to the architecture that `processor` names, or to "" when none does.
function(quorlinde_architecture_of processor result)
  foreach(architecture IN LISTS QUORLINDE_ARCHITECTURES)
    if(processor IN_LIST QUORLINDE_${architecture}_PROCESSORS)
      set(${result} ${architecture} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

# Sets `result` to the architecture of the current Windows target: from the generator's
# platform (Visual Studio's -A), the MSVC compiler's architecture, or CMAKE_SYSTEM_PROCESSOR,
# the first that is set. (Visual Studio generators give the build machine's processor in
# CMAKE_SYSTEM_PROCESSOR, not the target's.)
function(quorlinde_target_architecture result)
  foreach(name IN ITEMS "${CMAKE_GENERATOR_PLATFORM}" "${CMAKE_C_COMPILER_ARCHITECTURE_ID}"
                        "${CMAKE_CXX_COMPILER_ARCHITECTURE_ID}" "${CMAKE_SYSTEM_PROCESSOR}")
    if(name)
      quorlinde_architecture_of("${name}" architecture)
      set(${result} "${architecture}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()
