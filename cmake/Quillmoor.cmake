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

# Test code needs no heavy optimisation; -O1 halves the time the optimised
# builds spend compiling it, and under the sanitizers -O0 halves it again. The
# code under test keeps its flags.
function(quillmoor_test_options target)
    if(QUILLMOOR_SANITIZE)
        target_compile_options(${target} PRIVATE -O0)
    else()
        target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
    endif()
endfunction()

# One precompiled GoogleTest and GoogleMock header, made once and used by every
# test program (compiled with the same options).
function(quillmoor_test_pch)
    if(TARGET quillmoor_test_pch)
        return()
    endif()
    set(source ${CMAKE_BINARY_DIR}/quillmoor_test_pch.cpp)
    if(NOT EXISTS ${source})
        file(WRITE ${source} "// The precompiled test header's own translation unit.\n")
    endif()
    add_library(quillmoor_test_pch OBJECT ${source})
    target_link_libraries(quillmoor_test_pch PRIVATE GTest::gtest GTest::gmock)
    quillmoor_test_options(quillmoor_test_pch)
    target_precompile_headers(quillmoor_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# quillmoor_test(name SOURCES ... [LIBS ...] [LABELS ...] [FILTER gtest-filter])
# One GoogleTest program per subsystem, registered with CTest (FILTER: which of
# its tests are registered; the default is all).
function(quillmoor_test name)
    cmake_parse_arguments(ARG "" "FILTER" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_FILTER)
        set(ARG_FILTER "*")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    quillmoor_test_options(${name})
    quillmoor_test_pch()
    target_precompile_headers(${name} REUSE_FROM quillmoor_test_pch)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        TEST_FILTER "${ARG_FILTER}"
        PROPERTIES LABELS "${ARG_LABELS}"
        ENVIRONMENT "QUILLMOOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
