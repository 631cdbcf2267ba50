# One library target and one GoogleTest executable per package.
# Sources are picked up by folder, so adding a file needs no edit here.
function(qavro_package name)
  cmake_parse_arguments(PKG "" "" "DEPENDS;TEST_DEPENDS" ${ARGN})
  file(GLOB_RECURSE lib_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${PKG_DEPENDS})
    qavro_warnings(${name})
  else()
    # A package whose code is all in headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${PKG_DEPENDS})
  endif()

  if(QAVRO_BUILD_TESTS)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      target_include_directories(${name}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                                       "${CMAKE_CURRENT_SOURCE_DIR}/src")
      target_link_libraries(${name}_tests PRIVATE ${name} ${PKG_TEST_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock)
      target_compile_definitions(${name}_tests PRIVATE
        QAVRO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
        QAVRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      qavro_warnings(${name}_tests)
      add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
      set_tests_properties(${name} PROPERTIES LABELS "${name}" ENVIRONMENT "QAVRO_TESTDATA_DIR=${PROJECT_SOURCE_DIR}/../shared/testdata")
    endif()
  endif()
endfunction()

function(qavro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(QAVRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Programs link mimalloc in place of the C library's allocator: vault data is
# a tree of many small shared values, and the C library's allocator spends
# much of a load or validation consolidating them. Sanitizer builds keep the
# sanitizer's own allocator.
function(qavro_use_fast_allocator target)
  if(NOT QAVRO_SANITIZE)
    find_package(mimalloc CONFIG REQUIRED)
    target_link_libraries(${target} PRIVATE mimalloc)
  endif()
endfunction()
