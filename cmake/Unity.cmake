# Unity builds with relocatable batch files.
#
# CMake's own unity batches include each source by its absolute path, so the
# same batch in a clone in another folder is a different file to ccache and is
# never found in its direct mode. These batches include each source by its
# path relative to the batch file instead; with the build folder at the same
# place inside the checkout (build/test, build/release), a batch reads the same
# in every clone and a second clone's compiles are direct cache hits. That also
# lets ccache run in depend mode (scripts/build.sh), in which a miss costs no
# extra preprocessor run.
#
# Called once at the end of the top-level CMakeLists, when every target has
# all its sources. A source marked SKIP_UNITY_BUILD_INCLUSION, a generated
# source and every source of a target with fewer than two are compiled alone.

function(_tal_mosk_collect_targets directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _tal_mosk_collect_targets(${subdirectory} nested)
    list(APPEND targets ${nested})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_tal_mosk_write_if_changed file content)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
endfunction()

function(_tal_mosk_unity_target target batch_size)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "EXECUTABLE")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(members "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE in_sources)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE in_build)
    if(skip OR generated OR NOT in_sources OR in_build)
      continue()
    endif()
    list(APPEND members ${path})
  endforeach()
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()

  set(batch_dir ${PROJECT_BINARY_DIR}/unity/${target})
  file(RELATIVE_PATH to_root ${batch_dir} ${PROJECT_SOURCE_DIR})
  string(REGEX REPLACE "/$" "" to_root "${to_root}")
  # Batches of `batch_size` sources in the target's order.
  math(EXPR last "${count} - 1")
  set(batch_files "")
  foreach(start RANGE 0 ${last} ${batch_size})
    math(EXPR index "${start} / ${batch_size}")
    list(SUBLIST members ${start} ${batch_size} batch)
    set(content "")
    foreach(path IN LISTS batch)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      string(APPEND content "#include \"${to_root}/${relative}\"\n")
    endforeach()
    set(file ${batch_dir}/unity_${index}.cpp)
    _tal_mosk_write_if_changed(${file} "/* generated: a unity batch of ${target} (cmake/Unity.cmake) */\n${content}")
    list(APPEND batch_files ${file})
  endforeach()
  set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batch_files})
endfunction()

function(tal_mosk_unity_batches batch_size)
  _tal_mosk_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    _tal_mosk_unity_target(${target} ${batch_size})
  endforeach()
endfunction()
