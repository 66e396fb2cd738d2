# Checks the layering of src/ against docs/layout.md:
#
#   cmake -DSOURCE_DIR=<repo>/src -DLAYOUT=<repo>/docs/layout.md -P check_include_layers.cmake
#
# Every folder of src/ must have its row in the layout's src/ table, every row a
# folder, and every #include "a/b.hpp" of a file under src/ must name a folder
# whose layer ranks no higher than the including file's own. Within the
# families layer, the layout's family order ranks each family: an include from
# one family may only reach a family listed before it, so no loop of families
# (of two folders or of many) can form. Every family folder must be in that
# order. Prints every violation, then fails if there was one.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT LAYOUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src> -DLAYOUT=<layout.md> -P check_include_layers.cmake")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(STRINGS "${LAYOUT}" _lines)
set(_folders "")
foreach(_line IN LISTS _lines)
  # The layer table: | rank | layer | ... |
  if(_line MATCHES "^\\| ([0-9]+) \\| ([a-z_]+) \\|")
    set(_rank_of_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  # The family order: | order | `family` | ... |
  elseif(_line MATCHES "^\\| ([0-9]+) \\| `([a-z_]+)` \\|")
    set(_family_order_of_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  # The folder table: | `src/a/b` | layer | purpose |
  elseif(_line MATCHES "^\\| `src/([a-z_/]+)` \\| ([a-z_]+) \\|")
    set(_folder "${CMAKE_MATCH_1}")
    set(_layer_of_${_folder} "${CMAKE_MATCH_2}")
    list(APPEND _folders "${_folder}")
  endif()
endforeach()

set(_problems "")
foreach(_folder IN LISTS _folders)
  if(NOT DEFINED _rank_of_${_layer_of_${_folder}})
    string(APPEND _problems "docs/layout.md: src/${_folder} names an unknown layer '${_layer_of_${_folder}}'\n")
  endif()
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${_folder}")
    string(APPEND _problems "docs/layout.md: src/${_folder} is listed but is no folder\n")
  endif()
endforeach()

# Every top folder of the families layer has its place in the family order.
foreach(_folder IN LISTS _folders)
  if(_layer_of_${_folder} STREQUAL "families" AND NOT _folder MATCHES "/"
     AND NOT DEFINED _family_order_of_${_folder})
    string(APPEND _problems "docs/layout.md: the family src/${_folder} has no place in the family order\n")
  endif()
endforeach()

file(GLOB_RECURSE _dirs LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(_dir IN LISTS _dirs)
  if(IS_DIRECTORY "${SOURCE_DIR}/${_dir}" AND NOT _dir IN_LIST _folders)
    string(APPEND _problems "src/${_dir}: a folder without its row in docs/layout.md\n")
  endif()
endforeach()

# The rank of the listed folder that holds `path` (the longest listed prefix).
function(_rank_of_path path out)
  set(best "")
  foreach(folder IN LISTS _folders)
    string(LENGTH "${folder}" length)
    string(SUBSTRING "${path}/" 0 ${length} head)
    string(LENGTH "${best}" best_length)
    if(head STREQUAL folder AND "${path}/" MATCHES "^${folder}/" AND length GREATER best_length)
      set(best "${folder}")
    endif()
  endforeach()
  if(best STREQUAL "")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "${_rank_of_${_layer_of_${best}}}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE _sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.cpp")
foreach(_source IN LISTS _sources)
  get_filename_component(_dir "${_source}" DIRECTORY)
  _rank_of_path("${_dir}" _own)
  file(STRINGS "${SOURCE_DIR}/${_source}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(_include IN LISTS _includes)
    if(NOT _include MATCHES "\"([^\"]+)\"")
      continue()
    endif()
    set(_target "${CMAKE_MATCH_1}")
    get_filename_component(_target_dir "${_target}" DIRECTORY)
    if(_target_dir STREQUAL "" OR NOT IS_DIRECTORY "${SOURCE_DIR}/${_target_dir}")
      continue()  # generated files and headers of other trees
    endif()
    _rank_of_path("${_target_dir}" _theirs)
    if(_own STREQUAL "" OR _theirs STREQUAL "")
      continue()  # reported above as a folder without its row
    endif()
    if(_theirs GREATER _own)
      string(APPEND _problems "src/${_source}: includes \"${_target}\", a layer above its own\n")
    endif()
    # Between two families, the family order decides.
    string(REGEX MATCH "^[a-z_]+" _own_family "${_dir}")
    string(REGEX MATCH "^[a-z_]+" _their_family "${_target_dir}")
    if(NOT _own_family STREQUAL _their_family
       AND DEFINED _family_order_of_${_own_family} AND DEFINED _family_order_of_${_their_family}
       AND NOT _family_order_of_${_their_family} LESS _family_order_of_${_own_family})
      string(APPEND _problems "src/${_source}: includes \"${_target}\", but the family order lists ${_their_family} "
                              "after ${_own_family} (move the shared piece down, or reorder where no loop forms)\n")
    endif()
  endforeach()
endforeach()

if(NOT _problems STREQUAL "")
  message(FATAL_ERROR "include layering:\n${_problems}")
endif()
list(LENGTH _sources _count)
message(STATUS "include layering: ${_count} files checked")
