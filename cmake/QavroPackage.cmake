# One library target and one GoogleTest executable per package.
# Sources are picked up by folder, so adding a file needs no edit here.
#
#   qavro_package(<name> DEPENDS <libraries...> TEST_DEPENDS <libraries...>
#                 [NO_SHARED_TEST_PCH] [SCRATCH_IN_MEMORY] [LONG_SUITES <suites...>] [LABEL <label>])
#
# The test suites are registered with CTest a few to a test (listed from the
# test executable just before the run), so `ctest --parallel` spreads them
# over the cores; the cases of each of the LONG_SUITES, too long to share a
# process with others, get a CTest test each. Test executables share one precompiled header of the test
# framework and the standard library. NO_SHARED_TEST_PCH marks a Qt package:
# Qt code compiles position-independent, which the shared test header is not;
# its library uses the precompiled Qt headers (qavro_use_qt_pch) instead.
# SCRATCH_IN_MEMORY runs the package's CTest tests with their scratch folders
# in memory (QavroTestSuites.cmake says when and why).

# Outside test data (the JSON test suite, the canonicalization and number
# vectors). Tests learn the folder from the QAVRO_TESTDATA_DIR definition and
# from nowhere else; under CI a missing folder fails those tests.
set(QAVRO_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata"
    CACHE PATH "Folder of outside test data used by the tests")
# The Unicode character database's test files (the Debian package
# unicode-data, which scripts/setup.sh installs), learnt the same way.
set(QAVRO_UNICODE_DATA_DIR "/usr/share/unicode"
    CACHE PATH "Folder of the Unicode character database used by the tests")

set(QAVRO_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# A tree that runs only some suites of a test program (the ThreadSanitizer
# tree of scripts/test.sh) compiles only their sources: a list of
# "<test target>=<GoogleTest filter>" entries, the filter as the run passes
# it (patterns joined by ':', '*' and '?' as wildcards, no negative part).
# A listed target compiles the test sources that define a suite the filter
# names; a pattern that no source's suite matches fails the configure step,
# so that a run can never select fewer suites than it names.
set(QAVRO_TEST_FILTERS "" CACHE STRING
    "<test target>=<gtest filter> entries: compile only the sources of those suites")

# Drops from `sources_var` the test sources of `target` that define no suite
# its entry in QAVRO_TEST_FILTERS selects (see above).
function(qavro_select_test_sources target sources_var)
  set(filter)
  foreach(entry IN LISTS QAVRO_TEST_FILTERS)
    if(entry MATCHES "^${target}=(.+)$")
      set(filter "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT filter)
    return()
  endif()
  string(REPLACE ":" ";" patterns "${filter}")
  set(kept)
  set(unmatched ${patterns})
  foreach(source IN LISTS ${sources_var})
    file(STRINGS "${source}" definitions REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
    foreach(pattern IN LISTS patterns)
      # A pattern matches the whole test name; its suite part (before the
      # '.') is what a source's definition shows.
      string(REGEX REPLACE "\\..*$" "" suite_pattern "${pattern}")
      string(REPLACE "*" "[A-Za-z0-9_]*" suite_regex "${suite_pattern}")
      string(REPLACE "?" "[A-Za-z0-9_]" suite_regex "${suite_regex}")
      foreach(definition IN LISTS definitions)
        if(definition MATCHES "^TEST(_F|_P)?\\(${suite_regex},")
          list(APPEND kept "${source}")
          list(REMOVE_ITEM unmatched "${pattern}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(unmatched)
    message(FATAL_ERROR "QAVRO_TEST_FILTERS: no test source of ${target} defines a suite matching ${unmatched}")
  endif()
  list(REMOVE_DUPLICATES kept)
  set(${sources_var} ${kept} PARENT_SCOPE)
endfunction()

function(qavro_package name)
  cmake_parse_arguments(PKG "NO_SHARED_TEST_PCH;SCRATCH_IN_MEMORY" "LABEL" "DEPENDS;TEST_DEPENDS;LONG_SUITES"
                        ${ARGN})
  if(NOT PKG_LABEL)
    set(PKG_LABEL ${name})
  endif()
  file(GLOB_RECURSE lib_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${PKG_DEPENDS})
    qavro_warnings(${name})
    if(PKG_NO_SHARED_TEST_PCH)
      qavro_use_qt_pch(${name})
    endif()
  else()
    # A package whose code is all in headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${PKG_DEPENDS})
  endif()

  if(QAVRO_BUILD_TESTS)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    qavro_select_test_sources(${name}_tests test_sources)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      target_include_directories(${name}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                                       "${CMAKE_CURRENT_SOURCE_DIR}/src")
      target_link_libraries(${name}_tests PRIVATE ${name} ${PKG_TEST_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock)
      target_compile_definitions(${name}_tests PRIVATE
        QAVRO_TESTDATA_DIR="${QAVRO_TESTDATA_DIR}"
        QAVRO_UNICODE_DATA_DIR="${QAVRO_UNICODE_DATA_DIR}"
        QAVRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      qavro_warnings(${name}_tests)
      qavro_test_code_options(${name}_tests)
      qavro_unity_warnings(${name}_tests)
      if(NOT PKG_NO_SHARED_TEST_PCH)
        qavro_use_test_pch(${name}_tests)
      endif()
      if(PKG_SCRATCH_IN_MEMORY)
        qavro_register_tests(${name}_tests SCRATCH_IN_MEMORY LABEL ${PKG_LABEL} LONG_SUITES ${PKG_LONG_SUITES})
      else()
        qavro_register_tests(${name}_tests LABEL ${PKG_LABEL} LONG_SUITES ${PKG_LONG_SUITES})
      endif()
    endif()
  endif()
endfunction()

# Registers the GoogleTest suites of `target` with CTest, a few neighbouring
# suites to a test named after them and labelled LABEL. The suites are listed when ctest runs
# (again only after the executable, this registration or QavroTestSuites.cmake
# changed), so building never runs a test executable. See QavroTestSuites.cmake.
function(qavro_register_tests target)
  cmake_parse_arguments(REG "SCRATCH_IN_MEMORY" "LABEL" "LONG_SUITES" ${ARGN})
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(NOT EXISTS [=[${suites_file}]=] OR [=[$<TARGET_FILE:${target}>]=] IS_NEWER_THAN [=[${suites_file}]=]
   OR [=[${include_file}]=] IS_NEWER_THAN [=[${suites_file}]=]
   OR [=[${QAVRO_CMAKE_DIR}/QavroTestSuites.cmake]=] IS_NEWER_THAN [=[${suites_file}]=])
  include([=[${QAVRO_CMAKE_DIR}/QavroTestSuites.cmake]=])
  qavro_write_suite_tests([=[$<TARGET_FILE:${target}>]=] [=[${suites_file}]=] [=[${REG_LABEL}]=]
                          [=[${REG_LONG_SUITES}]=] [=[${REG_SCRATCH_IN_MEMORY}]=])
endif()
include([=[${suites_file}]=])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The precompiled header every test executable reuses: the test framework and
# the standard library headers nearly every test includes. It is built once,
# by a small object library with the same warning and sanitizer flags. The
# mocking library is no part of it: one test uses it and includes it itself,
# and it made the header every other test loads a ninth larger.
function(qavro_use_test_pch target)
  if(NOT TARGET qavro_test_pch)
    add_library(qavro_test_pch OBJECT "${QAVRO_CMAKE_DIR}/pch_anchor.cpp")
    target_link_libraries(qavro_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(qavro_test_pch PRIVATE
      <gtest/gtest.h>
      <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
      <map> <memory> <mutex> <optional> <random> <set> <sstream> <stdexcept> <string> <string_view>
      <thread> <tuple> <unordered_map> <unordered_set> <utility> <variant> <vector>)
    qavro_warnings(qavro_test_pch)
    qavro_test_code_options(qavro_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM qavro_test_pch)
endfunction()

# The Qt headers nearly every Qt library source includes, parsed once into a
# precompiled header instead of once per source: they are most of the compile
# time of a control (a third of it is saved). A small object library builds
# it with the libraries' flags, position-independent and with Qt's keyword
# macros off like every Qt target here; GCC takes a precompiled header only
# where the optimization level and the sanitizers match, so the unoptimized
# test code cannot reuse it. A precompiled header of the test framework and
# Qt for the Qt tests was tried and saved nothing: its loading costs what the
# parsing did, the tests' time being in their own code.
set(QAVRO_QT_PCH_HEADERS
  <QApplication> <QColor> <QEvent> <QHBoxLayout> <QImage> <QKeyEvent> <QLabel> <QLineEdit>
  <QMouseEvent> <QObject> <QPainter> <QPainterPath> <QPointer> <QScrollArea> <QScrollBar>
  <QString> <QTimer> <QVBoxLayout> <QWidget>
  <algorithm> <functional> <map> <memory> <optional> <string> <string_view> <utility> <vector>)

function(qavro_use_qt_pch target)
  if(NOT TARGET qavro_qt_pch)
    add_library(qavro_qt_pch OBJECT "${QAVRO_CMAKE_DIR}/pch_anchor.cpp")
    target_link_libraries(qavro_qt_pch PRIVATE Qt6::Widgets)
    target_compile_definitions(qavro_qt_pch PRIVATE QT_NO_KEYWORDS)
    # Position-independent like Qt code; nothing here for moc.
    set_target_properties(qavro_qt_pch PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
    target_precompile_headers(qavro_qt_pch PRIVATE ${QAVRO_QT_PCH_HEADERS})
    qavro_warnings(qavro_qt_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM qavro_qt_pch)
  # The header was compiled with the keyword macros off; a target that has
  # them on would silently go without it.
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

# Test code is compiled without optimization in Debug builds: optimizing the
# framework's expanded assertions takes most of a test build's time, and the
# code under test, in the libraries, keeps the build's flags. In sanitizer
# builds test code keeps AddressSanitizer but not the undefined-behaviour
# checks, which cost a fifth of its compile time and would check little but
# the framework's own expansions; the libraries keep both.
function(qavro_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(QAVRO_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

function(qavro_warnings target)
  # Designated initializers leave the members they do not name at their
  # defaults on purpose; GCC 12 would warn about each of them.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  # GCC 12 warns (-Wrestrict) inside std::string's own operator+ once it is
  # inlined with optimisation (GCC bug 105329), about no code of ours; the
  # warning is off there so that a Release build with -Werror can pass.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  # A unity build includes each source into a batch file, and GCC then takes a
  # class of ours that holds a type from the source's anonymous namespace for
  # one defined in a header (-Wsubobject-linkage). Each source is still
  # compiled once, so there is nothing the warning guards against there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_UNITY_BUILD)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(QAVRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # With optimisation GCC 12 also reports uninitialized members and
    # oversized copies inside the standard library's inlined std::function,
    # exception_ptr and char_traits code, on paths that cannot run. They stay
    # warnings there, so a Release build with -Werror can pass.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized
                                               -Wno-error=stringop-overflow>)
    endif()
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

# A test fixture in an anonymous namespace is a base of the test classes,
# which GCC accepts in a source file but warns about in an included one, and
# in a unity batch every source is an included one. Clang has no such warning
# (nor the option).
function(qavro_unity_warnings target)
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# An application area with Qt widgets that also sees the JSON value: a
# qavro_package whose headers join the target (so that moc sees their QObject
# classes), whose tests run on the kit's headless harness, and whose code
# compiles with Qt's keyword macros off (the JSON value has a member named
# `slots`; this code says Q_SIGNALS, Q_SLOTS and Q_EMIT). Call after
# find_package(Qt6 ...) and with CMAKE_AUTOMOC on.
#
#   qavro_qt_area(<name> DEPENDS <libraries...>)
function(qavro_qt_area name)
  cmake_parse_arguments(AREA "" "" "DEPENDS" ${ARGN})
  set(test_depends)
  if(QAVRO_BUILD_TESTS)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    set(test_depends desktop_ui_testing Qt6::Test)
  endif()
  # Qt code compiles position-independent; the shared test header cannot serve it.
  qavro_package(${name} DEPENDS ${AREA_DEPENDS} TEST_DEPENDS ${test_depends} NO_SHARED_TEST_PCH)
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/include/*/*.h")
  target_sources(${name} PRIVATE ${headers})
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  if(TARGET ${name}_tests)
    target_compile_definitions(${name}_tests PRIVATE QT_NO_KEYWORDS)
  endif()
endfunction()
