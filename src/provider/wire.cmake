# Wire formats: reply envelopes, tool definitions and rounds, reply readers,
# server-sent events.
target_sources(tal_mosk_provider PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/envelopes.cpp)
