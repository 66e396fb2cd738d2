# Profiles and keys, retry policy, the HTTP client, the router and the local
# server adapter.
target_sources(tal_mosk_provider PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provider_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retry_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inference_span.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_folding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_adapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retry.cpp)
