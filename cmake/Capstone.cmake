# The Capstone disassembler, with which the tool reads a program's code, as one target,
# `quorlinde_capstone`, whatever the build:
#   native builds   Debian's libcapstone-dev
#   Windows builds  a static library built once per preset from Debian's source of the same
#                   version (scripts/install-deps fetches it into QUORLINDE_CAPSTONE_SOURCE_DIR),
#                   with the preset's own compilers; only the x86 and ARM64 disassemblers
# Either way the tool compiles the same code-reading sources against the same Capstone, so the
# Linux and Windows tools give the same report.
set(QUORLINDE_CAPSTONE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/sources/capstone CACHE PATH
    "Capstone's source (Debian's), from which the Windows builds of the tool compile their disassembler")
# The licence texts of that source, which the release archive carries beside the Windows tool
# that links it: Capstone's own, and LLVM's for the decoders derived from LLVM.
set(QUORLINDE_CAPSTONE_LICENSES LICENSE.TXT LICENSE_LLVM.TXT)

if(NOT CMAKE_CROSSCOMPILING)
  find_path(CAPSTONE_INCLUDE_DIR capstone/capstone.h)
  find_library(CAPSTONE_LIBRARY capstone)
  if(NOT (CAPSTONE_INCLUDE_DIR AND CAPSTONE_LIBRARY))
    message(FATAL_ERROR "Capstone is missing: install the Debian package libcapstone-dev (scripts/install-deps does).")
  endif()
  add_library(quorlinde_capstone INTERFACE)
  target_include_directories(quorlinde_capstone SYSTEM INTERFACE ${CAPSTONE_INCLUDE_DIR})
  target_link_libraries(quorlinde_capstone INTERFACE ${CAPSTONE_LIBRARY})
  return()
endif()

if(NOT EXISTS ${QUORLINDE_CAPSTONE_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "Capstone's source is missing from ${QUORLINDE_CAPSTONE_SOURCE_DIR}: "
                      "scripts/install-deps (make deps) fetches it")
endif()

include(ExternalProject)
set(capstone_build ${CMAKE_BINARY_DIR}/capstone)
set(capstone_library ${capstone_build}/${CMAKE_STATIC_LIBRARY_PREFIX}capstone${CMAKE_STATIC_LIBRARY_SUFFIX})
# Its own CMake project, configured with this preset's toolchain; its default target is the
# static library alone. It is read where it lies and built outside it, and never installed.
ExternalProject_Add(capstone_static
  SOURCE_DIR ${QUORLINDE_CAPSTONE_SOURCE_DIR}
  BINARY_DIR ${capstone_build}
  CMAKE_ARGS
    -Wno-dev -Wno-deprecated
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCAPSTONE_BUILD_STATIC=ON -DCAPSTONE_BUILD_SHARED=OFF
    -DCAPSTONE_BUILD_TESTS=OFF -DCAPSTONE_BUILD_CSTOOL=OFF
    -DCAPSTONE_ARCHITECTURE_DEFAULT=OFF -DCAPSTONE_X86_SUPPORT=ON -DCAPSTONE_ARM64_SUPPORT=ON
  # Its own make decides what is out of date, so a changed source is rebuilt.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${capstone_library}
  LOG_CONFIGURE ON LOG_OUTPUT_ON_FAILURE ON)

add_library(quorlinde_capstone INTERFACE)
add_dependencies(quorlinde_capstone capstone_static)
target_include_directories(quorlinde_capstone SYSTEM INTERFACE ${QUORLINDE_CAPSTONE_SOURCE_DIR}/include)
target_link_libraries(quorlinde_capstone INTERFACE ${capstone_library})
