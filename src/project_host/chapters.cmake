# Chapter stores, progress events, chapter review and proposal contexts.
target_sources(tal_mosk_project_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chapter_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chapter_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/review_contexts.cpp)
