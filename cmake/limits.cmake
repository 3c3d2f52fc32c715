# How long each check and set-up step may run. One rule for all of them:
#
#   deadline = 3 x the slowest time the entry took in a full run of
#              scripts/test.sh on the project's machine (2 cores, every
#              build's tests at once), and never less than 2 minutes;
#              where 32-bit code is emulated, the slowest time of the
#              emulated run instead
#   TIMEOUT  = deadline + 1 minute
#
# The deadline is the entry's own (scripts/wine-run's HDW_WINE_RUN_DEADLINE,
# a lane's HDW_LANE_DEADLINE): past it, the entry is ended
# with everything it started, what it printed has been shown, and it fails
# naming the deadline. CTest's TIMEOUT is the backstop a minute later: its
# kill is a SIGKILL, after which nothing of the entry speaks. Entries that
# run nothing that can hang (a CMake check, a native unit test) keep the
# test presets' default, the 2-minute floor.
set(HDW_DEADLINE_FACTOR 3)
set(HDW_DEADLINE_FLOOR 120)
set(HDW_TIMEOUT_MARGIN 60)

# Sets hdw_deadline and hdw_timeout in the caller's scope from the slowest
# times, in seconds.  hdw_limits(SLOWEST seconds [EMULATED seconds])
function(hdw_limits)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SLOWEST;EMULATED" "")
  if(NOT arg_SLOWEST)
    message(FATAL_ERROR "hdw_limits: SLOWEST, the slowest time in a full run")
  endif()
  set(slowest ${arg_SLOWEST})
  if(HDW_I386_EMULATED AND arg_EMULATED)
    set(slowest ${arg_EMULATED})
  endif()
  math(EXPR deadline "${HDW_DEADLINE_FACTOR} * ${slowest}")
  if(deadline LESS HDW_DEADLINE_FLOOR)
    set(deadline ${HDW_DEADLINE_FLOOR})
  endif()
  math(EXPR timeout "${deadline} + ${HDW_TIMEOUT_MARGIN}")
  set(hdw_deadline ${deadline} PARENT_SCOPE)
  set(hdw_timeout ${timeout} PARENT_SCOPE)
endfunction()

# hdw_setup_step(NAME SLOWEST seconds [EMULATED seconds] COMMAND command...):
# the set-up step NAME, run through scripts/wine-run --step under its
# deadline: past it, the step is ended with everything it started (a wine
# server and the prefix's machinery included) and named.
function(hdw_setup_step step)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SLOWEST;EMULATED" "COMMAND")
  hdw_limits(SLOWEST ${arg_SLOWEST} EMULATED ${arg_EMULATED})
  add_test(NAME ${step}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run --step ${step}
                   ${arg_COMMAND})
  set_tests_properties(${step} PROPERTIES
    ENVIRONMENT "HDW_WINE_RUN_DEADLINE=${hdw_deadline}"
    TIMEOUT ${hdw_timeout})
endfunction()
