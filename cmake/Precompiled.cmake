# Precompiled headers: the JSON library, the project's JSON declarations and
# the standard headers nearly every source includes are parsed once per tree
# instead of once per unity batch (about a quarter of a library batch's
# compile; docs/build-cost.md). Two headers, because a precompiled header only
# serves compiles with the flags it was made with: one made with
# tal_mosk_core's flags for the product's code (src/, apps/), one made with
# tal_mosk_test_support's, which adds GoogleTest and GoogleMock, for the
# test binary. Every header is named as an include, never by its path, so the
# generated header reads the same in every clone and ccache serves it to
# another one.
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
  target_precompile_headers(tal_mosk_core PRIVATE ${_tal_mosk_common_headers})
  foreach(directory ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/apps)
    _tal_mosk_collect_targets(${directory} targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(target STREQUAL "tal_mosk_core" OR NOT (type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE"))
        continue()
      endif()
      target_precompile_headers(${target} REUSE_FROM tal_mosk_core)
    endforeach()
  endforeach()
  if(TARGET tal_mosk_tests)
    target_precompile_headers(tal_mosk_test_support PRIVATE ${_tal_mosk_common_headers}
      <gtest/gtest.h> <gmock/gmock.h>)
    target_precompile_headers(tal_mosk_tests REUSE_FROM tal_mosk_test_support)
  endif()
endfunction()
