# tal_mosk_embed_assets(<target> <folder> <function name>)
#
# Compiles every file below <folder> into <target> as a Brotli file table
# returned by talmosk::core::<function name>() (see core/embedded_assets.hpp).
# A folder that does not exist gives an empty table. The file list is globbed
# again at every build, so adding, removing or changing a file regenerates it.
function(tal_mosk_embed_assets target folder function_name)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${function_name}.cpp")
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND tal-mosk-embed-assets "${folder}" "${output}" "${function_name}"
    DEPENDS tal-mosk-embed-assets ${inputs}
    COMMENT "Embedding the files of ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
