# Warnings for our own targets only; third-party headers come in as system
# includes and are not affected. Warnings are errors where we build (make
# build, make test, CI) but not by default: a packager's plain Release build
# must not stop on a compiler's false positive (GCC 12's -Wrestrict at -O3).
option(VELMORA_WERROR "Treat compiler warnings in Velmora's own code as errors" OFF)
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
# GCC's may-be-uninitialised analysis, optimising code instrumented by ASan,
# flags the standard library's regular expressions, where nothing is
# uninitialised; the builds without sanitizers keep the warning.
if(VELMORA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(velmora_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
