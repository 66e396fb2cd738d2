# Path guard, atomic writes and backups, read cache.
target_sources(tal_mosk_project_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/path_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_file_seam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_file_locks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_backups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_writes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_batch_journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_read_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_json_files.cpp)
