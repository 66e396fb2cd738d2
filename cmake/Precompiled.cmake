# Precompiled headers: the JSON library, the project's JSON declarations and
# the standard headers nearly every source includes are parsed once per tree
# instead of once per unity batch (about a quarter of a library batch's
# compile; docs/build-cost.md).
#
# A precompiled header only serves compiles whose predefined macros match the
# ones it was made with (GCC refuses it otherwise, and -Winvalid-pch makes that
# an error here). So there are two: one made by tal_mosk_common_headers, a
# target of its own with the plain flags every library of src/ and apps/ has,
# and one made by tal_mosk_test_support, which adds GoogleTest, GoogleMock and
# the HTTP library's macros, for the test binary and the benchmarks (warning
# flags count too: -Wpedantic takes a predefined macro away). Two
# libraries keep none: tal_mosk_core (spdlog's macros) and tal_mosk_platform
# (-pthread, from the desktop libraries). Every header is named as an include,
# never by its path, so the generated header reads the same in every clone and
# ccache serves its compiles to another one.
#
# Called once at the end of the top-level CMakeLists, when every target exists.

option(TAL_MOSK_PRECOMPILED_HEADERS "Precompile the headers most sources include" ON)

set(_tal_mosk_common_headers
  <nlohmann/json.hpp> [["core/json.hpp"]] <fmt/format.h>
  <algorithm> <array> <chrono> <cstddef> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <span> <string> <string_view> <system_error> <utility> <vector>)

function(tal_mosk_precompiled_headers)
  if(NOT TAL_MOSK_PRECOMPILED_HEADERS)
    return()
  endif()
  set(owner_source ${PROJECT_BINARY_DIR}/precompiled/common_headers.cpp)
  _tal_mosk_write_if_changed(${owner_source}
    "/* generated: makes the precompiled header of the product's code (cmake/Precompiled.cmake) */\n")
  add_library(tal_mosk_common_headers OBJECT ${owner_source})
  target_include_directories(tal_mosk_common_headers PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tal_mosk_common_headers PRIVATE nlohmann_json::nlohmann_json fmt::fmt tal_mosk_warnings)
  target_precompile_headers(tal_mosk_common_headers PRIVATE ${_tal_mosk_common_headers})
  foreach(directory ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/apps)
    _tal_mosk_collect_targets(${directory} targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(target MATCHES "^(tal_mosk_core|tal_mosk_platform)$"
         OR NOT (type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE"))
        continue()
      endif()
      target_precompile_headers(${target} REUSE_FROM tal_mosk_common_headers)
    endforeach()
  endforeach()
  if(TARGET tal_mosk_tests)
    target_precompile_headers(tal_mosk_test_support PRIVATE ${_tal_mosk_common_headers}
      <gtest/gtest.h> <gmock/gmock.h>)
    target_precompile_headers(tal_mosk_tests REUSE_FROM tal_mosk_test_support)
  endif()
  if(TARGET tal_mosk_benches AND TARGET tal_mosk_test_support)
    target_precompile_headers(tal_mosk_benches REUSE_FROM tal_mosk_test_support)
  endif()
endfunction()
