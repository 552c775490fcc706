# quillo_library(NAME <target> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
#
# One static library per layer: sources are every src/**/*.cpp (and .S for embedded
# data), public headers live in include/<target>/, and every tests/*_test.cpp joins one
# GoogleTest binary named <target>_tests.
function(quillo_library)
  cmake_parse_arguments(ARG "" "NAME" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.S")
  if(srcs)
    add_library(${ARG_NAME} STATIC ${srcs})
    target_include_directories(${ARG_NAME}
      PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
      PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    set_target_properties(${ARG_NAME} PROPERTIES LINKER_LANGUAGE CXX)
  else()
    # A layer whose step has not come yet: headers only.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  if(tests)
    add_executable(${ARG_NAME}_tests ${tests})
    target_include_directories(${ARG_NAME}_tests PRIVATE
      "${CMAKE_CURRENT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${ARG_NAME}_tests PRIVATE ${ARG_NAME} ${ARG_PRIVATE_DEPS}
      ${ARG_TEST_DEPS} GTest::gmock_main Threads::Threads)
    target_compile_definitions(${ARG_NAME}_tests PRIVATE
      QUILLO_FIXTURES_DIR="${QUILLO_FIXTURES_DIR}"
      QUILLO_TOOLS_DIR="${CMAKE_BINARY_DIR}/tools")
    gtest_discover_tests(${ARG_NAME}_tests DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "QUILLO_FIXTURES_DIR=${QUILLO_FIXTURES_DIR}")
  endif()
endfunction()
