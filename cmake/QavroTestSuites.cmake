# Run by ctest before the tests (never by the build): lists the GoogleTest
# suites of one test executable and registers each suite as a CTest test of
# its own, which runs that suite's cases in one process.
#
# One process per suite rather than per case: a sanitizer build of a test
# executable takes about a quarter of a second to start and stop, which for
# hundreds of short cases would cost more than the cases themselves, while
# suites are small enough to spread evenly over the cores.

function(qavro_write_suite_tests executable ctest_file label)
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
  set(script "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND script
        "add_test([=[${suite}]=] [=[${executable}]=] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${suite}]=] PROPERTIES LABELS [=[${label}]=])\n")
    endif()
  endforeach()
  file(WRITE "${ctest_file}" "${script}")
endfunction()
