# A clang-cl toolchain for 64-bit Windows, x64 or ARM64 (-DCLANG_CL_ARCHITECTURE=x64|arm64, x64
# by default): clang-cl, llvm-rc and lld-link standing in for cl, rc and link. The Windows
# headers are mingw-w64's (the only ones on this machine), which need -fgnuc-version in MSVC
# mode. There are no MSVC runtime libraries here, so CMake checks the compiler by building a
# static library, and hosts link with /nodefaultlib.
if(NOT CLANG_CL_ARCHITECTURE)
  set(CLANG_CL_ARCHITECTURE x64)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CLANG_CL_ARCHITECTURE)
if(CLANG_CL_ARCHITECTURE STREQUAL "arm64")
  set(CMAKE_SYSTEM_PROCESSOR ARM64)
  set(CMAKE_C_COMPILER_TARGET aarch64-pc-windows-msvc)
  set(clang_cl_sdk_define -D_ARM64_)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
  set(clang_cl_sdk_define -D_AMD64_)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-fgnuc-version=4.2.1 ${clang_cl_sdk_define} -imsvc /usr/share/mingw-w64/include /GS- /Oi-")
set(CMAKE_EXE_LINKER_FLAGS_INIT "/nodefaultlib /manifest:no")
