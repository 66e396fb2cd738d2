# Command table, argument reader, dispatcher, permissions and wrappers.
#
# The command and permission tables are generated at build time from
# commands.tsv by generate_command_table.cmake (cmake -P; no other tool), into
# the build tree, so a command name is written once, in commands.tsv.
set(TAL_MOSK_COMMANDS_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/commands.tsv)
set(_tal_mosk_generated_shell ${CMAKE_CURRENT_BINARY_DIR}/generated/shell)
add_custom_command(
  OUTPUT ${_tal_mosk_generated_shell}/command_table.inc ${_tal_mosk_generated_shell}/permission_table.inc
  COMMAND ${CMAKE_COMMAND} -DINPUT=${TAL_MOSK_COMMANDS_SOURCE} -DOUTPUT_DIR=${_tal_mosk_generated_shell}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/generate_command_table.cmake
  DEPENDS ${TAL_MOSK_COMMANDS_SOURCE} ${CMAKE_CURRENT_SOURCE_DIR}/generate_command_table.cmake
  COMMENT "Generating the command and permission tables from commands.tsv"
  VERBATIM)

target_sources(tal_mosk_shell PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/command_args.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/command_bodies.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/command_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/permissions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell_commands.cpp
  ${_tal_mosk_generated_shell}/command_table.inc
  ${_tal_mosk_generated_shell}/permission_table.inc)
target_include_directories(tal_mosk_shell PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(tal_mosk_shell PUBLIC tal_mosk_commands tal_mosk_studio_commands)
