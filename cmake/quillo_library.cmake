# quillo_library(NAME <target> SOURCES <file>... [TESTS <file>...]
#                [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
#
# One static library per layer from the listed sources (relative to the calling folder);
# public headers live in include/<target>/. The listed tests join one GoogleTest binary
# named <target>_tests. Nothing is found by globbing: a listed file that is missing stops
# the configure, and a new file joins the build only once it is listed.
function(quillo_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;TESTS;PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "quillo_library needs NAME and SOURCES")
  endif()

  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${ARG_NAME} PROPERTIES LINKER_LANGUAGE CXX)

  if(ARG_TESTS)
    quillo_test_binary(${ARG_NAME}_tests
      SOURCES ${ARG_TESTS}
      DEPS ${ARG_NAME} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS})
    target_include_directories(${ARG_NAME}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  endif()
endfunction()

# quillo_test_binary(<target> SOURCES <file>... [DEPS ...])
#
# One GoogleTest binary; every test in it is registered with CTest.
function(quillo_test_binary name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QUILLO_FIXTURES_DIR="${QUILLO_FIXTURES_DIR}"
    QUILLO_ASCMHL="${QUILLO_ASCMHL}"
    QUILLO_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    QUILLO_TOOLS_DIR="${CMAKE_BINARY_DIR}/tools")
  # Suites named *ChildProcess are the other side of a test that forks and execs its own
  # binary; they do nothing on their own, so they are not registered as tests.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "-*ChildProcess.*"
    PROPERTIES ENVIRONMENT "QUILLO_FIXTURES_DIR=${QUILLO_FIXTURES_DIR}")
endfunction()
