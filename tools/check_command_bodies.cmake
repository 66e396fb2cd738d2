# Checks that the `body` column of commands.tsv tells the truth:
#
#   cmake -DSOURCE_DIR=<repo>/src -DCOMMANDS=<repo>/src/shell/commands/commands.tsv -P check_command_bodies.cmake
#
# A row is `built` only when a call that passes its checks does the command's
# work. The answer of work that has not landed comes from one helper,
# core::not_available_yet (src/core/not_available.hpp; its text form
# not_available_text serves logs and answers of other shapes), so a `built`
# row whose body calls it, directly or through functions of its
# owner's folder, is a row that should say `later`. Calls made inside a lambda
# are not followed: a lambda only runs when someone calls it, and a table of
# not-installed defaults is no body answering "not available". Prints every such
# row, then fails if there was one.
#
# The reading of C++ is deliberately small: comments, string literals and
# preprocessor lines are dropped, and the rest is cut into braces, statement
# ends and `name(` tokens. A function definition is the first `name(` of a
# declaration at namespace scope followed by a brace.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT COMMANDS)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src> -DCOMMANDS=<commands.tsv> -P check_command_bodies.cmake")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(_helpers not_available_yet)

# --- the built rows, by owner ------------------------------------------------
file(STRINGS "${COMMANDS}" _rows)
set(_owners "")
foreach(_row IN LISTS _rows)
  if(_row MATCHES "^#" OR NOT _row MATCHES "^([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)")
    continue()
  endif()
  if(CMAKE_MATCH_3 STREQUAL "built")
    set(_owner "${CMAKE_MATCH_4}")
    string(MAKE_C_IDENTIFIER "${_owner}" _owner_key)
    list(APPEND _built_${_owner_key} "${CMAKE_MATCH_1}")
    if(NOT _owner IN_LIST _owners)
      list(APPEND _owners "${_owner}")
    endif()
  endif()
endforeach()

# Reads `file` and appends, for every function defined in it, the names it
# calls outside lambdas to the variable _calls_<name> in the caller's scope,
# and the function's name to `functions`.
macro(_read_functions file functions)
  file(READ "${file}" _text)
  # Raw strings, ordinary strings and character literals, then comments and
  # preprocessor lines: none of them holds code.
  string(REGEX REPLACE "R\"[A-Za-z_]*\\(([^)]|\\)[^A-Za-z_\"])*\\)[A-Za-z_]*\"" "\"\"" _text "${_text}")
  string(REGEX REPLACE "\"([^\"\\\\\n]|\\\\.)*\"" "\"\"" _text "${_text}")
  string(REGEX REPLACE "'([^'\\\\\n]|\\\\.)*'" "''" _text "${_text}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " _text "${_text}")
  string(REGEX REPLACE "//[^\n]*" "" _text "${_text}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" _text "${_text}")
  # CMake lists split on ";" and treat brackets specially: both become marks.
  string(REPLACE ";" "@" _text "${_text}")
  string(REPLACE "]" "~" _text "${_text}")
  string(REPLACE "[" " " _text "${_text}")
  set(_token_pattern "namespace[ \t\n]*[A-Za-z_:]*[ \t\n]*{|[{}@~]|[A-Za-z_][A-Za-z_0-9]*[ \t\n]*\\(")
  string(REGEX MATCHALL "${_token_pattern}" _tokens "${_text}")
  set(_stack "")       # one letter per open brace: n namespace, f function, b block, l lambda
  set(_function "")
  set(_candidate "")
  set(_last "")
  foreach(_token IN LISTS _tokens)
    string(LENGTH "${_stack}" _open)
    string(REPLACE "n" "" _code "${_stack}")
    string(LENGTH "${_code}" _depth)
    if(_token MATCHES "^namespace")
      string(APPEND _stack "n")
    elseif(_token STREQUAL "{")
      if(_depth EQUAL 0)
        set(_function "${_candidate}")
        set(_candidate "")
        string(APPEND _stack "f")
      elseif(_last STREQUAL "~" OR _stack MATCHES "l")
        string(APPEND _stack "l")
      else()
        string(APPEND _stack "b")
      endif()
    elseif(_token STREQUAL "}")
      if(_open GREATER 0)
        math(EXPR _keep "${_open} - 1")
        string(SUBSTRING "${_stack}" 0 ${_keep} _stack)
      endif()
      string(REPLACE "n" "" _code "${_stack}")
      if(_code STREQUAL "")
        set(_function "")
        set(_candidate "")
      endif()
    elseif(_token STREQUAL "@")
      if(_depth EQUAL 0)
        set(_candidate "")
      endif()
    elseif(NOT _token STREQUAL "~")
      string(REGEX REPLACE "[ \t\n]*\\($" "" _name "${_token}")
      if(_depth EQUAL 0)
        if(_candidate STREQUAL "")
          set(_candidate "${_name}")
        endif()
      elseif(NOT _function STREQUAL "" AND NOT _stack MATCHES "l")
        list(APPEND _calls_${_function} "${_name}")
        if(NOT _function IN_LIST ${functions})
          list(APPEND ${functions} "${_function}")
        endif()
      endif()
    endif()
    set(_last "${_token}")
  endforeach()
endmacro()

set(_problems "")
foreach(_owner IN LISTS _owners)
  string(MAKE_C_IDENTIFIER "${_owner}" _owner_key)
  file(GLOB _sources "${SOURCE_DIR}/${_owner}/*.cpp")
  set(_functions "")
  foreach(_name IN LISTS _all_names)
    unset(_calls_${_name})
  endforeach()
  foreach(_source IN LISTS _sources)
    _read_functions("${_source}" _functions)
  endforeach()
  set(_all_names ${_functions})

  # The functions of the folder that reach a helper, found to a fixed point.
  set(_reaching ${_helpers})
  set(_changed TRUE)
  while(_changed)
    set(_changed FALSE)
    foreach(_name IN LISTS _functions)
      if(_name IN_LIST _reaching)
        continue()
      endif()
      foreach(_called IN LISTS _calls_${_name})
        if(_called IN_LIST _reaching)
          list(APPEND _reaching "${_name}")
          set(_changed TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()

  foreach(_command IN LISTS _built_${_owner_key})
    if(_command IN_LIST _reaching)
      string(APPEND _problems "commands.tsv: ${_command} is `built`, but its body in src/${_owner}/ answers "
             "\"not available yet\"; mark it `later`\n")
    endif()
  endforeach()
endforeach()

if(_problems)
  message(FATAL_ERROR "${_problems}")
endif()
message(STATUS "every built command row has a body that does its work")
