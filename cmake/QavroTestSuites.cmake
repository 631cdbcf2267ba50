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

# A package registered with SCRATCH_IN_MEMORY (qavro_package) runs its tests
# with TMPDIR in the memory file system /dev/shm, where the test helpers make
# their scratch folders. Such a package's tests write durably: every cache,
# journal and transaction they write is flushed to the device, and on a busy
# disk those flushes kept the storage suites waiting two to three times as
# long as they computed. In memory the same calls are made and succeed alike;
# what survives a power cut is checked by the fault twin of the file system,
# which does its own bookkeeping of what was flushed, never by a device. A
# TMPDIR already set is kept, and so is the disk where /dev/shm is missing or
# has less than QAVRO_SCRATCH_MEMORY_MIB free (a container's small default).
set(QAVRO_SCRATCH_MEMORY_MIB 2048)

# The folder for TMPDIR of a SCRATCH_IN_MEMORY package's tests, or empty for
# the process's own.
function(qavro_scratch_in_memory out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(DEFINED ENV{TMPDIR} OR NOT IS_DIRECTORY "/dev/shm")
    return()
  endif()
  execute_process(COMMAND df -Pk /dev/shm OUTPUT_VARIABLE usage RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT usage MATCHES "\n[^ ]+ +[0-9]+ +[0-9]+ +([0-9]+)")
    return()
  endif()
  math(EXPR free_mib "${CMAKE_MATCH_1} / 1024")
  if(free_mib GREATER_EQUAL QAVRO_SCRATCH_MEMORY_MIB)
    set(${out_var} "/dev/shm" PARENT_SCOPE)
  endif()
endfunction()

# The CTest properties of every test of one executable.
function(qavro_suite_test_properties out_var label scratch)
  set(properties "LABELS [=[${label}]=]")
  if(scratch)
    string(APPEND properties " ENVIRONMENT [=[TMPDIR=${scratch}]=]")
  endif()
  set(${out_var} "${properties}" PARENT_SCOPE)
endfunction()

# Appends the CTest test of the suites in `suites`, with the `properties`
# given, to the variable named by `out_var`.
function(qavro_append_suite_test out_var executable properties suites)
  list(JOIN suites "+" name)
  list(TRANSFORM suites APPEND ".*")
  list(JOIN suites ":" filter)
  set(text "${${out_var}}")
  string(APPEND text
    "add_test([=[${name}]=] [=[${executable}]=] [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES ${properties})\n")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(qavro_write_suite_tests executable ctest_file label long_suites scratch_in_memory)
  set(scratch "")
  if(scratch_in_memory)
    qavro_scratch_in_memory(scratch)
  endif()
  qavro_suite_test_properties(properties "${label}" "${scratch}")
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
        "set_tests_properties([=[${name}]=] PROPERTIES ${properties})\n")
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
        qavro_append_suite_test(tests "${executable}" "${properties}" "${group}")
        set(group "")
      endif()
    endif()
  endforeach()
  if(group)
    qavro_append_suite_test(tests "${executable}" "${properties}" "${group}")
  endif()
  file(WRITE "${ctest_file}" "${tests}")
endfunction()
