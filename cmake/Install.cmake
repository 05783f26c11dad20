# `cmake --install build/native` installs the whole package, and `make dist` packs its
# Windows part into quorlinde-<version>-windows.zip (cmake/Packaging.cmake). Layout:
#   include/quorlinde.h, include/quorlinde_format.h   the public headers
#   Quorlinde.def                                     the export definition
#   x86/, x64/   Quorlinde.dll, Quorlinde.lib (MSVC, clang-cl), libQuorlinde.dll.a (mingw-w64)
#   bin/quorlinde.exe                                 the tool for Windows build machines
#   bin/quorlinde                                     the tool for this system (not in the zip)
#   lib/cmake/Quorlinde/                              the CMake package
#   README-VisualStudio.txt                           for Visual Studio users
# The DLLs come from the win32 and win64 presets, which must be built first (make all).
include(CMakePackageConfigHelpers)

set(QUORLINDE_WIN32_BUILD ${PROJECT_SOURCE_DIR}/build/win32 CACHE PATH "Build folder of the win32 preset")
set(QUORLINDE_WIN64_BUILD ${PROJECT_SOURCE_DIR}/build/win64 CACHE PATH "Build folder of the win64 preset")

set(windows_built_files)
foreach(architecture x86:WIN32 x64:WIN64)
  string(REGEX REPLACE ":.*" "" folder ${architecture})
  string(REGEX REPLACE ".*:" "" preset ${architecture})
  set(built ${QUORLINDE_${preset}_BUILD})
  list(APPEND windows_built_files ${built}/Quorlinde.dll ${built}/Quorlinde.lib ${built}/libQuorlinde.dll.a)
  install(FILES ${built}/Quorlinde.dll ${built}/Quorlinde.lib ${built}/libQuorlinde.dll.a
          DESTINATION ${folder} COMPONENT windows)
endforeach()
list(APPEND windows_built_files ${QUORLINDE_WIN64_BUILD}/quorlinde.exe)
install(CODE "
  foreach(built IN ITEMS ${windows_built_files})
    if(NOT EXISTS \"\${built}\")
      message(FATAL_ERROR \"\${built} is missing: build the win32 and win64 presets first (make all)\")
    endif()
  endforeach()" COMPONENT windows)

install(TARGETS quorlinde RUNTIME DESTINATION bin COMPONENT tool)
install(PROGRAMS ${QUORLINDE_WIN64_BUILD}/quorlinde.exe DESTINATION bin COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/include/quorlinde.h ${PROJECT_SOURCE_DIR}/include/quorlinde_format.h
        DESTINATION include COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/library/Quorlinde.def DESTINATION . COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/README-VisualStudio.txt DESTINATION . COMPONENT windows)

configure_file(${PROJECT_SOURCE_DIR}/cmake/QuorlindeConfig.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QuorlindeTexts.cmake
  DESTINATION lib/cmake/Quorlinde COMPONENT windows)

include(${PROJECT_SOURCE_DIR}/cmake/Packaging.cmake)
