# Run by ctest before the tests (never by the build): lists the GoogleTest
# suites of one test executable and registers them with CTest, a few
# neighbouring suites to a CTest test, which runs their cases in one process.
#
# A few suites per process rather than one: a sanitizer build of a test
# executable takes about a third of a second of processor time to start and
# stop (twice that with a Qt application), which over some five hundred suites
# cost more than many of the suites themselves. Groups of twelve start half as
# many processes as groups of six did (some fifty fewer, a few tenths of a
# second of processor time each) and are still small enough to spread evenly
# over the cores: the long cases run as tests of their own (below). A test is
# named after its suites joined with "+", so `ctest -R Suite` still finds a
# suite.
#
# A suite named in `long_suites` (qavro_package's LONG_SUITES) is no part of
# a group: each of its cases is a CTest test of its own, named
# "<suite>.<case>", so that a suite of long cases runs on several cores.

set(QAVRO_SUITES_PER_TEST 12)

# Appends the CTest test of the suites in `suites` to the variable named by
# `out_var`.
function(qavro_append_suite_test out_var executable label suites)
  list(JOIN suites "+" name)
  list(TRANSFORM suites APPEND ".*")
  list(JOIN suites ":" filter)
  set(text "${${out_var}}")
  string(APPEND text
    "add_test([=[${name}]=] [=[${executable}]=] [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${label}]=])\n")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(qavro_write_suite_tests executable ctest_file label long_suites)
  if(NOT EXISTS "${executable}")
    file(WRITE "${ctest_file}" "add_test([=[${label}_NOT_BUILT]=] [=[${label}_NOT_BUILT]=])\n")
    return()
  endif()
  execute_process(COMMAND "${executable}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${executable} failed (${result}):\n${listing}\n${errors}")
  endif()
  # Parameter values printed in the listing may hold list separators.
  string(REPLACE ";" " " listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(tests "")
  set(group "")
  set(long_suite "")
  foreach(line IN LISTS lines)
    if(long_suite AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( |$)")
      set(name "${long_suite}.${CMAKE_MATCH_1}")
      string(APPEND tests
        "add_test([=[${name}]=] [=[${executable}]=] [=[--gtest_filter=${name}]=])\n"
        "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${label}]=])\n")
    elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
      set(long_suite "")
      list(FIND long_suites "${CMAKE_MATCH_1}" long_at)
      if(NOT long_at EQUAL -1)
        set(long_suite "${CMAKE_MATCH_1}")
        continue()
      endif()
      list(APPEND group "${CMAKE_MATCH_1}")
      list(LENGTH group size)
      if(size EQUAL QAVRO_SUITES_PER_TEST)
        qavro_append_suite_test(tests "${executable}" "${label}" "${group}")
        set(group "")
      endif()
    endif()
  endforeach()
  if(group)
    qavro_append_suite_test(tests "${executable}" "${label}" "${group}")
  endif()
  file(WRITE "${ctest_file}" "${tests}")
endfunction()
