# What to build and how: the language, the build type, the optional parts and
# the instrumentation of a fuzzing build.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

option(VORN_BUILD_TESTS "Build the test suite" ON)
option(VORN_BUILD_BENCH "Build the benchmarks" ON)
option(VORN_BUILD_FUZZ "Build the libFuzzer targets; instruments all code (clang only)" OFF)
option(VORN_WARNINGS_AS_ERRORS "Fail the build on a warning in the project's own sources (CI)" OFF)

if(VORN_BUILD_FUZZ)
    # Coverage and sanitizers for everything the fuzz targets reach, the
    # framework included; only the fuzz executables link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()
