# Compiler settings shared by every target: the language level, warnings,
# ccache when the machine has it, and the optional sanitizer build.

find_program(TAL_MOSK_CCACHE ccache)
if(TAL_MOSK_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${TAL_MOSK_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${TAL_MOSK_CCACHE}")
endif()

# gcc 12 knows C++23 as c++2b; CMake's own mapping already says so, but spell
# it out so a toolchain file cannot quietly lower it.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-std=c++2b>)

# Paths written into objects (debug information, __FILE__) are relative to the
# checkout, so two clones in different folders produce the same objects and
# ccache (base folder set, folder not hashed: scripts/build.sh) serves one
# clone's objects to the other. A debugger started in the checkout finds the
# sources; from elsewhere, `set substitute-path . <checkout>` in gdb.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# Unity builds (cmake/Unity.cmake, applied at the end of the top-level
# CMakeLists): the sources of a target are compiled in batches, so the heavy
# headers (JSON, GoogleTest, the HTTP server) are parsed once per batch rather
# than once per file. Every source must therefore compile beside the others
# of its target: file-local helpers get names (or a named namespace) that no
# other file of the target uses. OFF compiles file by file, which shows a
# source that only compiles thanks to what an earlier file of its batch
# included.
# Thirty-two sources a batch: every batch parses and instantiates the same
# JSON, GoogleTest and standard-library code again, so fewer, larger batches
# cost less in all; the largest stays under 2 GiB of compiler memory.
option(TAL_MOSK_UNITY_BUILD "Compile each target's sources in batches" ON)
set(TAL_MOSK_UNITY_BATCH_SIZE 32 CACHE STRING "Sources per unity batch")
include(${CMAKE_CURRENT_LIST_DIR}/Unity.cmake)

# LLVM's linker: a test executable of the sanitizer tree (about 200 MB with its
# line tables) links in about a third of the CPU time GNU ld takes.
# scripts/setup.sh installs it; without it the default linker is used.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TAL_MOSK_HAVE_LLD)
if(TAL_MOSK_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The project's own sources only (third-party code never links this target):
# every warning is an error in both trees, so a new one fails the build
# instead of scrolling past. The one exception is -Wnull-dereference, which
# GCC evaluates only in optimised builds and after inlining: there it reports
# paths inside the JSON library's headers (a `value(key, default)` read) that
# cannot be taken, so it stays a warning and cannot stop the product build.
add_library(tal_mosk_warnings INTERFACE)
target_compile_options(tal_mosk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Werror
  -Wno-error=null-dereference)

if(TAL_MOSK_SANITIZE)
  # AddressSanitizer on every library and executable, UndefinedBehaviorSanitizer
  # on the product's own code (tal_mosk_check_undefined_behaviour below, called
  # by src/, apps/ and tools/); the tests, their doubles and the benchmarks
  # compile their own sources without either (tal_mosk_leave_unchecked). At -O0
  # the checks are a quarter (AddressSanitizer) to a half (both) of a source's
  # compile, and those sources are about half the tree: compiled without
  # them, the code under test still runs checked, and every executable links
  # both runtimes (see docs/build-cost.md).
  add_compile_options(-fsanitize=address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizer tree is built for testing only, never shipped: position
  # dependent executables need none of the ~3 million load-time relocations
  # the sanitizers' global descriptors take in a PIE, which halves link time
  # and file size and saves each test process relocating them at start.
  add_link_options(-no-pie)
  # The sanitizers' stack traces need functions, files and lines, which -g1
  # gives for about a sixth less compile time and smaller objects than full
  # debug information. OFF keeps the build type's -g (variables in gdb).
  option(TAL_MOSK_SANITIZE_LINES_ONLY "Sanitizer build: line tables only as debug information" ON)
  if(TAL_MOSK_SANITIZE_LINES_ONLY)
    add_compile_options(-g1)
  endif()
endif()

# Called at the top of a folder of product code: in the sanitizer tree its
# sources are compiled with UndefinedBehaviorSanitizer too, and an error ends
# the process rather than scrolling past.
macro(tal_mosk_check_undefined_behaviour)
  if(TAL_MOSK_SANITIZE)
    add_compile_options(-fsanitize=undefined -fno-sanitize-recover=undefined)
  endif()
endmacro()

# Called at the top of the test and benchmark folders: their own sources are
# compiled without AddressSanitizer's checks (the libraries they drive keep
# them, and the process still runs on its allocator). A benchmark is never run
# in the sanitizer tree, only compiled and linked.
macro(tal_mosk_leave_unchecked)
  if(TAL_MOSK_SANITIZE)
    add_compile_options(-fno-sanitize=address)
  endif()
endmacro()
