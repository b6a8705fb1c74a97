# The libFuzzer flavour (TVX_FUZZ, clang only): every library is instrumented for coverage and
# built with AddressSanitizer and UBSan; only the fuzz/ targets are built (scripts/fuzz.sh).
option(TVX_FUZZ "Build the fuzz targets for libFuzzer (clang)" OFF)

if(TVX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TVX_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(TVX_SANITIZE)
    message(FATAL_ERROR "TVX_FUZZ brings its own sanitizers; leave TVX_SANITIZE off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(TVX_BUILD_TESTS OFF CACHE BOOL "Build the test suites" FORCE)
endif()
