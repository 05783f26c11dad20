# `cmake --install build/native` installs the whole package: the tool, the header, the
# .def, the package configuration, and both DLLs with their import libraries, which the
# win32 and win64 presets build (and the Windows build of the tool, for Windows build hosts).
include(CMakePackageConfigHelpers)

set(QUORLINDE_WIN32_BUILD ${PROJECT_SOURCE_DIR}/build/win32 CACHE PATH "Build folder of the win32 preset")
set(QUORLINDE_WIN64_BUILD ${PROJECT_SOURCE_DIR}/build/win64 CACHE PATH "Build folder of the win64 preset")

install(CODE "
  foreach(built IN ITEMS
      \"${QUORLINDE_WIN32_BUILD}/Quorlinde.dll\" \"${QUORLINDE_WIN32_BUILD}/libQuorlinde.dll.a\"
      \"${QUORLINDE_WIN64_BUILD}/Quorlinde.dll\" \"${QUORLINDE_WIN64_BUILD}/libQuorlinde.dll.a\"
      \"${QUORLINDE_WIN64_BUILD}/quorlinde.exe\")
    if(NOT EXISTS \"\${built}\")
      message(FATAL_ERROR \"\${built} is missing: build the win32 and win64 presets first (make all)\")
    endif()
  endforeach()")

install(TARGETS quorlinde RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/include/quorlinde.h ${PROJECT_SOURCE_DIR}/include/quorlinde_format.h
        DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/library/Quorlinde.def DESTINATION lib)
foreach(architecture win32 win64)
  string(TOUPPER ${architecture} upper)
  install(FILES ${QUORLINDE_${upper}_BUILD}/Quorlinde.dll DESTINATION ${architecture}/bin)
  install(FILES ${QUORLINDE_${upper}_BUILD}/libQuorlinde.dll.a DESTINATION ${architecture}/lib)
endforeach()
install(PROGRAMS ${QUORLINDE_WIN64_BUILD}/quorlinde.exe DESTINATION win64/bin)

configure_file(${PROJECT_SOURCE_DIR}/cmake/QuorlindeConfig.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/QuorlindeConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QuorlindeTexts.cmake
  DESTINATION lib/cmake/Quorlinde)
