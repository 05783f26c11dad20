# quorlinde_add_texts(<target> <catalog>...)
#
# Encodes each text catalog <catalog> (relative paths are taken from the current source
# folder) with the quorlinde tool at build time, and adds the resulting resource script to
# <target>, a Windows executable or library. Each text becomes an RCDATA resource with
# identifier set number + 2000. A catalog is encoded again whenever it changes, and the
# resources are compiled again whenever a text does (the script carries a digest of each).
# The target also gets <catalog name>.h on its include path (texts.catalog gives texts.h):
# QUORLINDE_TEXT_LENGTH_<n>, QUORLINDE_LONGEST_TEXT and QuorlindeTextLength(n), the expanded
# lengths, so that the host sizes its buffers exactly, and <CATALOG>_<name> for each named
# text. A target may take several catalogs, in one call or in several, to the same effect:
# each is encoded on its own into its own script and header. Their headers can share a source
# file, and a set number in two of them, or a name that two headers would define, fails the
# build, naming both places. Two catalogs of one target need different names (up to the first
# '.'), and a catalog named quorlinde... would give a header of the package's own names: both
# stop. A call without a catalog stops the configure.
# Call it in the folder whose CMakeLists.txt defines <target>. Works with windres, rc.exe
# and llvm-rc.
function(quorlinde_add_texts target)
  if(ARGC LESS 2)
    message(FATAL_ERROR "quorlinde_add_texts(${target}): name at least one catalog, as in "
                        "quorlinde_add_texts(${target} texts.catalog)")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "quorlinde_add_texts: '${target}' is not a target")
  endif()
  if(NOT QUORLINDE_TOOL)
    message(FATAL_ERROR "quorlinde_add_texts: QUORLINDE_TOOL is not set; use find_package(Quorlinde)")
  endif()
  # A build rule serves the targets of its own folder only: from another folder the rule
  # would never run and the target would miss its script.
  get_target_property(target_folder "${target}" SOURCE_DIR)
  if(NOT target_folder STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "quorlinde_add_texts(${target} ${ARGN}): call it in ${target_folder}/CMakeLists.txt, "
                        "where '${target}' is defined, not in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  # By index, not as a list: an empty argument is a mistake to report, not to skip.
  math(EXPR last "${ARGC} - 1")
  foreach(index RANGE 1 ${last})
    if("${ARGV${index}}" STREQUAL "")
      message(FATAL_ERROR "quorlinde_add_texts(${target}): catalog ${index} of the call is an empty name")
    endif()
    _quorlinde_add_catalog("${target}" "${ARGV${index}}")
  endforeach()
endfunction()

# Adds the one catalog <catalog> to <target>, for quorlinde_add_texts, which has checked the
# target and the folder.
function(_quorlinde_add_catalog target catalog)
  get_filename_component(catalog_path "${catalog}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(catalog_name "${catalog}" NAME_WE)
  # Each catalog's files are named after it in one folder per target, and its header is
  # included by that name: two catalogs of one name (on Windows, in any case) would share them.
  string(TOLOWER "${catalog_name}" catalog_key)
  get_property(known_catalogs TARGET "${target}" PROPERTY QUORLINDE_CATALOGS)
  foreach(known IN LISTS known_catalogs)
    if(known STREQUAL catalog_path)
      message(FATAL_ERROR "quorlinde_add_texts(${target}): ${catalog_path} is added twice")
    endif()
    get_filename_component(known_name "${known}" NAME_WE)
    string(TOLOWER "${known_name}" known_key)
    if(known_key STREQUAL catalog_key)
      message(FATAL_ERROR "quorlinde_add_texts(${target}): ${catalog_path} and ${known} would both give "
                          "${catalog_name}.h and ${catalog_name}.rc: rename one of them (or join the two catalogs)")
    endif()
  endforeach()
  set(output_folder "${CMAKE_CURRENT_BINARY_DIR}/quorlinde/${target}")
  set(script "${output_folder}/${catalog_name}.rc")
  set(header "${output_folder}/${catalog_name}.h")
  set(stamp "${output_folder}/${catalog_name}.stamp")
  # Every catalog of the target, read when the build is generated: each run checks its set
  # numbers and header names against the others. An edit of one catalog encodes that one
  # again; a clash it makes with another is reported by that run.
  set_property(TARGET "${target}" APPEND PROPERTY QUORLINDE_CATALOGS "${catalog_path}")
  set(all_catalogs "$<TARGET_PROPERTY:${target},QUORLINDE_CATALOGS>")
  # Under MSBuild the tool's errors take the form Visual Studio's Error List reads.
  set(diagnostics_format)
  if(CMAKE_GENERATOR MATCHES "Visual Studio")
    set(diagnostics_format --diagnostics-format msvc)
  endif()
  # rc leaves files whose contents did not change as they were, so the script and header are
  # by-products and a stamp marks the run: a catalog edit that changes no text rebuilds
  # nothing that includes the header, and one that changes a text changes the script.
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${script}" "${header}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_folder}"
    COMMAND ${QUORLINDE_TOOL_LAUNCHER} "${QUORLINDE_TOOL}" ${diagnostics_format} rc "${catalog_path}"
            -o "${script}" --header "${header}" --also "${all_catalogs}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS "${catalog_path}" "${QUORLINDE_TOOL}"
    COMMAND_EXPAND_LISTS
    COMMENT "Encoding the texts of ${catalog} for ${target}"
    VERBATIM)
  target_sources("${target}" PRIVATE "${stamp}" "${script}" "${header}")
  target_include_directories("${target}" PRIVATE "${output_folder}")
endfunction()

# quorlinde_copy_dll(<target>)
#
# Copies Quorlinde.dll (the target architecture's, from Quorlinde::Quorlinde) beside
# <target>'s program after every build of it, where the Windows loader looks first: without
# it the program does not start.
function(quorlinde_copy_dll target)
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "quorlinde_copy_dll: '${target}' is not a target")
  endif()
  if(NOT TARGET Quorlinde::Quorlinde)
    message(FATAL_ERROR "quorlinde_copy_dll: Quorlinde::Quorlinde is missing; use find_package(Quorlinde) for a Windows target")
  endif()
  add_custom_command(TARGET "${target}" POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:Quorlinde::Quorlinde>" "$<TARGET_FILE_DIR:${target}>"
    COMMENT "Copying Quorlinde.dll beside ${target}"
    VERBATIM)
endfunction()
