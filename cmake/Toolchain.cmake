# Compiler settings shared by every target: the language level, warnings,
# ccache when the machine has it, and the optional sanitizer build.

find_program(TAL_MOSK_CCACHE ccache)
if(TAL_MOSK_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${TAL_MOSK_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${TAL_MOSK_CCACHE}")
endif()

# gcc 12 knows C++23 as c++2b; CMake's own mapping already says so, but spell
# it out so a toolchain file cannot quietly lower it.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-std=c++2b>)

add_library(tal_mosk_warnings INTERFACE)
target_compile_options(tal_mosk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

if(TAL_MOSK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
