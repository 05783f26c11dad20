# A clang-cl toolchain for Windows on ARM64: clang-cl, llvm-rc and lld-link standing in for cl,
# rc and link. The Windows headers are mingw-w64's (the only ones on this machine), which
# need -fgnuc-version in MSVC mode. There are no MSVC runtime libraries here, so CMake checks
# the compiler by building a static library, and hosts link with /nodefaultlib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET aarch64-pc-windows-msvc)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-fgnuc-version=4.2.1 -D_ARM64_ -imsvc /usr/share/mingw-w64/include /GS- /Oi-")
set(CMAKE_EXE_LINKER_FLAGS_INIT "/nodefaultlib /manifest:no")
