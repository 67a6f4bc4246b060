# Our own code is built with these warnings; with PELLUX_WERROR (on in test.sh, off for a user's
# build, whose compiler may warn from inside its own headers) they are errors. Third-party headers
# come in as system includes.
function(pellux_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic $<$<BOOL:${PELLUX_WERROR}>:-Werror>
    -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    -Wno-missing-field-initializers
    # C library macros (libavutil, sd-bus) expand to compound literals.
    $<$<CXX_COMPILER_ID:Clang>:-Wno-c99-extensions>)
endfunction()

# One test executable per test source, so a failing fixture names its module.
function(pellux_add_tests folder)
  cmake_parse_arguments(ARG "" "LABEL;RESOURCE_LOCK" "LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    set(target test_${folder}_${name})
    add_executable(${target} ${source})
    pellux_warnings(${target})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target} PRIVATE
      PELLUX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      PELLUX_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(props)
    if(ARG_LABEL)
      list(APPEND props LABELS ${ARG_LABEL})
    endif()
    if(ARG_RESOURCE_LOCK)
      list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    if(ARG_ENVIRONMENT)
      list(APPEND props ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 PROPERTIES ${props})
  endforeach()
endfunction()
