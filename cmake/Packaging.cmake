# The release archive for Windows developers: `make dist` writes
# build/dist/quorlinde-<version>-windows.zip (quorlinde-<version>-windows-token-<hex>.zip for
# a token other than the default) with CPack, from the install rules' "windows" component
# (everything but this system's own build of the tool).
set(CPACK_PACKAGE_NAME quorlinde)
set(CPACK_PACKAGE_VENDOR Quorlinde)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorlinde.dll, its headers and import libraries, and the quorlinde tool")
quorlinde_archive_name(${PROJECT_VERSION} QUORLINDE_ARCHIVE_NAME)
set(CPACK_PACKAGE_FILE_NAME ${QUORLINDE_ARCHIVE_NAME})
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL windows)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/build/dist)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
