# Runs the exit crash host (tests/wine/exit_crash_test.cpp), whose test
# passes and which then crashes on its way out, and passes only when its run
# ends in that crash: its test passed, it reached its way out, and it exited
# with a non-zero status of its own. A test host that skips its real exit, or
# a crash on the way out that goes unseen or hangs the host, fails this
# check.
#
#   cmake -DWINE_RUN=<scripts/wine-run> -DHOST=<exit crash host>
#         -P exit_crash_check.cmake
cmake_minimum_required(VERSION 3.20)

# The host's run takes a second or so. A crash that hangs it instead ends at
# this deadline, with the wrapper's status for it.
set(ENV{HDW_WINE_RUN_DEADLINE} 120)
set(deadline_status 124)

execute_process(COMMAND ${WINE_RUN} ${HOST} --gtest_color=no
                OUTPUT_VARIABLE output ERROR_VARIABLE output
                RESULT_VARIABLE status)
message("${output}")
message("exit crash check: the host exited with status ${status}")

set(failures "")
if(NOT output MATCHES "\\[  PASSED  \\] 1 test")
  list(APPEND failures "expected its test to pass, it did not")
endif()
if(NOT output MATCHES "exit crash host: crashing on its way out")
  list(APPEND failures "expected the host to take its way out, it ended \
without (at once, with the suite's status?)")
endif()
if(status EQUAL 0)
  list(APPEND failures "expected the crash on its way out to fail the run \
(a non-zero exit status), got 0")
elseif(status EQUAL deadline_status)
  list(APPEND failures "expected the crash to end the host, it hung until \
the deadline")
endif()
if(failures)
  list(JOIN failures "\n  " failures)
  message(FATAL_ERROR "exit crash check: FAIL:\n  ${failures}")
endif()
message("exit crash check: PASS (the test passed, the host crashed on its \
way out, and its run failed with status ${status})")
