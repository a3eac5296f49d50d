# Libraries of the Windows build: zlib from mingw-w64's own package, PCRE2 and
# GoogleTest built once by scripts/windows-deps.sh into a cache folder of this
# build tree. Defines the same PkgConfig::PCRE2 target the Linux build gets
# from pkg-config.
set(VELMORA_WINDOWS_DEPS_DIR ${CMAKE_BINARY_DIR}/_deps-win CACHE PATH
    "Cache folder of PCRE2 and GoogleTest built for Windows")
# Google Benchmark too when the benchmarks are built.
set(velmora_windows_deps_options)
if(VELMORA_BENCH AND NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ)
  list(APPEND velmora_windows_deps_options --bench)
endif()
execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-deps.sh ${VELMORA_WINDOWS_DEPS_DIR} ${CMAKE_TOOLCHAIN_FILE}
          ${velmora_windows_deps_options}
  RESULT_VARIABLE velmora_windows_deps_result)
if(NOT velmora_windows_deps_result EQUAL 0)
  message(FATAL_ERROR "Building the libraries for Windows failed (see the messages above)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${VELMORA_WINDOWS_DEPS_DIR}/install)

find_path(VELMORA_PCRE2_INCLUDE_DIR pcre2.h REQUIRED)
find_library(VELMORA_PCRE2_LIBRARY NAMES pcre2-8-static pcre2-8 REQUIRED)
add_library(PkgConfig::PCRE2 INTERFACE IMPORTED)
target_include_directories(PkgConfig::PCRE2 INTERFACE ${VELMORA_PCRE2_INCLUDE_DIR})
target_link_libraries(PkgConfig::PCRE2 INTERFACE ${VELMORA_PCRE2_LIBRARY})
target_compile_definitions(PkgConfig::PCRE2 INTERFACE PCRE2_STATIC)

# Tests run under Wine: tests/CMakeLists.txt and the Makefile pass the runner.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
endif()

# windows.h without its min/max macros and the rarely used half of the API.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)
