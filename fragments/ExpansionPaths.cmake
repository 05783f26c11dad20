# The expansion paths' files, for the DLL (library/) and the host-side library (fragments/)
# alike. Which paths a build has is its architecture's EXPANSION_PATHS in
# cmake/Architecture.cmake, the one place that decides: a build gets the sources of its paths
# and, for each path, the definition QUORLINDE_HAS_<PATH>_PATH, by which expansion_paths.h
# lists it (with QUORLINDE_EXPANSION_PATHS_GIVEN, without which the header stops the build:
# a file compiled without the table's word would see other paths than the rest). A new path is a variable here, a row in expansion_paths.h and its name in the
# table's rows.

# What every build has: ExpandFragments and the scalar path.
set(QUORLINDE_EXPANSION_COMMON_SOURCES expand_fragments.cpp expand_scalar.cpp)
# Each path beyond the scalar one: its sources, the chooser among paths first.
set(QUORLINDE_EXPANSION_PATHS avx512)
set(QUORLINDE_EXPANSION_avx512_SOURCES expansion_paths.cpp expand_avx512.cpp x86/processor_features.cpp)

# Sets `definitions` to the definitions that name the paths of `architecture` (none beyond the
# scalar one for "", an architecture outside the table), and `sources` to the files (full
# paths) its DLL compiles: the common ones, then each path's, each file once.
function(quorlinde_expansion_of architecture sources definitions)
  set(files ${QUORLINDE_EXPANSION_COMMON_SOURCES})
  set(names QUORLINDE_EXPANSION_PATHS_GIVEN)
  foreach(path IN LISTS QUORLINDE_${architecture}_EXPANSION_PATHS)
    if(NOT path IN_LIST QUORLINDE_EXPANSION_PATHS)
      message(FATAL_ERROR "cmake/Architecture.cmake gives ${architecture} the expansion path '${path}', "
                          "which fragments/ExpansionPaths.cmake does not have")
    endif()
    list(APPEND files ${QUORLINDE_EXPANSION_${path}_SOURCES})
    string(TOUPPER ${path} upper)
    list(APPEND names QUORLINDE_HAS_${upper}_PATH)
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(TRANSFORM files PREPEND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/)
  set(${sources} ${files} PARENT_SCOPE)
  set(${definitions} ${names} PARENT_SCOPE)
endfunction()

# Sets `sources` to every expansion file (full paths): what the host-side library compiles,
# each path's files compiling to nothing in a build without that path.
function(quorlinde_all_expansion_sources sources)
  set(files ${QUORLINDE_EXPANSION_COMMON_SOURCES})
  foreach(path IN LISTS QUORLINDE_EXPANSION_PATHS)
    list(APPEND files ${QUORLINDE_EXPANSION_${path}_SOURCES})
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(TRANSFORM files PREPEND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/)
  set(${sources} ${files} PARENT_SCOPE)
endfunction()
