# Loopback server, embedded front-end files and the shell operations.
target_sources(tal_mosk_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/asset_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_security_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gated_http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopback_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_waiter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_dialog_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_path_operations.cpp)
target_link_libraries(tal_mosk_shell PRIVATE httplib::httplib PkgConfig::BROTLIDEC OpenSSL::Crypto)

# The built front end, compiled in; an empty table when it was not built.
include(${PROJECT_SOURCE_DIR}/cmake/EmbedAssets.cmake)
tal_mosk_embed_assets(tal_mosk_shell "${PROJECT_SOURCE_DIR}/frontend/dist" embedded_front_end)
