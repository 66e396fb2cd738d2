# Start-up, invocation routing and exit.
target_sources(tal_mosk_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/invocation_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp)
# The host-method families owned by modules below the shell, installed at start-up.
target_link_libraries(tal_mosk_shell PUBLIC tal_mosk_project_read_tools)
