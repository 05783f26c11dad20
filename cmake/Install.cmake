# `cmake --install build/native` installs the whole package, and `make dist` packs its
# Windows part into quorlinde-<version>-windows[-token-<hex>].zip (cmake/Packaging.cmake). Layout:
#   include/quorlinde.h, include/quorlinde_format.h   the public headers
#   share/quorlinde/Quorlinde.def                     the export definition
#   share/quorlinde/README-VisualStudio.txt           for Visual Studio users, with the token
#   share/quorlinde/build-info.txt                    version, caller token and machines
#   share/quorlinde/README-texts.md                   what a catalog may hold, buffers, tokens
#   share/quorlinde/LICENSE                           MIT
#   x86/, x64/   Quorlinde.dll, Quorlinde.lib (MSVC, clang-cl), libQuorlinde.dll.a (mingw-w64):
#                one folder per packaged architecture of cmake/Architecture.cmake, each with
#                observing/Quorlinde.dll, the observing build that `quorlinde dll --observe`
#                writes for owners (not for release: its version resource says so)
#   bin/quorlinde.exe                                 the tool for Windows build machines
#   share/quorlinde/capstone/                         the licences of Capstone, which
#                                                     quorlinde.exe links (cmake/Capstone.cmake)
#   bin/quorlinde                                     the tool for this system (not in the zip)
#   lib/cmake/Quorlinde/                              the CMake package, with the mingw-w64
#                                                     toolchain files
# The DLLs come from each architecture's preset, which must be built first (make all).
include(CMakePackageConfigHelpers)

set(windows_built_files)
set(packaged_presets)
set(packaged_architectures)
foreach(architecture IN LISTS QUORLINDE_ARCHITECTURES)
  if(NOT QUORLINDE_${architecture}_PACKAGED)
    continue()
  endif()
  quorlinde_preset_build(${QUORLINDE_${architecture}_PRESET} built)
  list(APPEND packaged_presets ${QUORLINDE_${architecture}_PRESET})
  list(APPEND packaged_architectures ${architecture})
  list(APPEND windows_built_files ${built}/Quorlinde.dll ${built}/Quorlinde.lib ${built}/libQuorlinde.dll.a
                                  ${built}/observing/Quorlinde.dll)
  install(FILES ${built}/Quorlinde.dll ${built}/Quorlinde.lib ${built}/libQuorlinde.dll.a
          DESTINATION ${architecture} COMPONENT windows)
  install(FILES ${built}/observing/Quorlinde.dll DESTINATION ${architecture}/observing COMPONENT windows)
endforeach()
# The Windows tool is the x64 build's, with the Capstone it links, whose licences go with it.
quorlinde_preset_build(${QUORLINDE_x64_PRESET} tool_build)
list(APPEND windows_built_files ${tool_build}/quorlinde.exe)
list(TRANSFORM QUORLINDE_CAPSTONE_LICENSES PREPEND ${QUORLINDE_CAPSTONE_SOURCE_DIR}/ OUTPUT_VARIABLE capstone_licenses)
list(APPEND windows_built_files ${capstone_licenses})
string(REPLACE ";" ", " packaged_presets "${packaged_presets}")
install(CODE "
  foreach(built IN ITEMS ${windows_built_files})
    if(NOT EXISTS \"\${built}\")
      message(FATAL_ERROR \"\${built} is missing: build the presets ${packaged_presets} first (make all)\")
    endif()
  endforeach()" COMPONENT windows)

install(TARGETS quorlinde RUNTIME DESTINATION bin COMPONENT tool)
install(PROGRAMS ${tool_build}/quorlinde.exe DESTINATION bin COMPONENT windows)
install(FILES ${capstone_licenses} DESTINATION share/quorlinde/capstone COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/include/quorlinde.h ${PROJECT_SOURCE_DIR}/include/quorlinde_format.h
        DESTINATION include COMPONENT windows)
# What the package holds, stated by the build that made it: the DLLs' token above all.
string(REPLACE ";" " " packaged_architectures "${packaged_architectures}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/README-VisualStudio.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README-VisualStudio.txt @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build-info.txt.in ${CMAKE_CURRENT_BINARY_DIR}/build-info.txt @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/library/Quorlinde.def ${CMAKE_CURRENT_BINARY_DIR}/README-VisualStudio.txt
              ${CMAKE_CURRENT_BINARY_DIR}/build-info.txt ${PROJECT_SOURCE_DIR}/cmake/README-texts.md
              ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION share/quorlinde COMPONENT windows)

configure_file(${PROJECT_SOURCE_DIR}/cmake/QuorlindeConfig.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QuorlindeTexts.cmake
  ${PROJECT_SOURCE_DIR}/cmake/Architecture.cmake
  ${PROJECT_SOURCE_DIR}/cmake/toolchain-i686-w64-mingw32.cmake
  ${PROJECT_SOURCE_DIR}/cmake/toolchain-x86_64-w64-mingw32.cmake
  DESTINATION lib/cmake/Quorlinde COMPONENT windows)

include(${PROJECT_SOURCE_DIR}/cmake/Packaging.cmake)
