# Wire formats: reply envelopes, the tool envelope, tool definitions and
# rounds, reply readers, server-sent events and stream merges.
target_sources(tal_mosk_provider PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/envelopes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_diagnostics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_delta.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_merge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_calling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_call_parsing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_chat_messages.cpp)
