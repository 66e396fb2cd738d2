# The context egress guard: manifest, scan, gate and scan inputs.
target_sources(tal_mosk_provider PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/context_egress_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context_egress_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/egress_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/egress_scan_inputs.cpp)
