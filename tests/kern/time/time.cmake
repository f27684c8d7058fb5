# The clock subsystem on the test scheduler with real hardclock ticks.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(TIME_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/kern/time)
add_custom_command(OUTPUT ${TIME_GEN}/calendar_vectors.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TIME_GEN}
  COMMAND python3 ${d}/gen_calendar_vectors.py ${TIME_GEN}/calendar_vectors.inc
  DEPENDS ${d}/gen_calendar_vectors.py)
zorvex_kernel_library(time_env SOURCES ${d}/time_env.cc DEPS kern_time proc_env)
zorvex_kernel_library(time_testclock SOURCES ${d}/time_testclock.cc DEPS kern_time)
set(TIME_TEST_LIBS time_env time_testclock kern_time ${PROC_TEST_LIBS})
zorvex_ktest(time_test SOURCES
  ${d}/time_tc_test.cc
  ${d}/time_sysctl_test.cc
  ${d}/time_clockctl_test.cc
  ${d}/time_ntp_test.cc
  ${d}/time_timer_test.cc
  ${d}/time_calendar_test.cc ${TIME_GEN}/calendar_vectors.inc
  LIBS ${TIME_TEST_LIBS})
target_include_directories(time_test PRIVATE ${TIME_GEN})
