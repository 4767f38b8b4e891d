# Shared helpers for the project's targets.

# quillmoor_library(name SOURCES ... [LIBS ...])
# A static library whose headers are included as "folder/File.h" from src/.
function(quillmoor_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    if(ARG_LIBS)
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    endif()
endfunction()

# Code whose results must be bit-exact across builds: g++ 12's SLP vectoriser
# drops (float) roundings inside vectorised double arithmetic.
function(quillmoor_numeric target)
    target_compile_options(${target} PRIVATE -fno-tree-slp-vectorize)
endfunction()

# quillmoor_test(name SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program per subsystem, registered with CTest.
function(quillmoor_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    # Test code needs no heavy optimisation; -O1 halves the time the
    # optimised builds spend compiling it, and under the sanitizers -O0 halves
    # it again. The code under test keeps its flags.
    if(QUILLMOOR_SANITIZE)
        target_compile_options(${name} PRIVATE -O0)
    else()
        target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
    endif()
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${ARG_LABELS}"
        ENVIRONMENT "QUILLMOOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
