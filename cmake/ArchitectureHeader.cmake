# The architecture table (Architecture.cmake) for the tool's code: a header with one row per
# architecture, its pe::Machine, its name and the preset that builds its DLL, written into
# the build tree at configure time. Targets that read it link quorlinde_architecture_table
# and include "quorlinde_architectures.h".
set(quorlinde_architecture_rows "")
foreach(architecture IN LISTS QUORLINDE_ARCHITECTURES)
  string(APPEND quorlinde_architecture_rows
         "    {pe::Machine::${QUORLINDE_${architecture}_PE_MACHINE}, \"${architecture}\", "
         "\"${QUORLINDE_${architecture}_PRESET}\"},\n")
endforeach()
set(quorlinde_architecture_header_folder ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/architectures.h.in
               ${quorlinde_architecture_header_folder}/quorlinde_architectures.h @ONLY)

add_library(quorlinde_architecture_table INTERFACE)
target_include_directories(quorlinde_architecture_table INTERFACE
                           ${quorlinde_architecture_header_folder} ${PROJECT_SOURCE_DIR})
