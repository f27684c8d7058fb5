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

# The clock calls from an ARM program through the system-call table.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC)
  zorvex_userprog(time ARM ${CMAKE_SOURCE_DIR}/tests/userprog/time_prog.c)
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_ktest(time_arm_test
    SOURCES ${d}/time_arm_test.cc ${a}/trap_env.cc ${a}/trap_image.cc
    LIBS tsup_prog tsup_prog_write time_testclock arch_arm_trap kern_syscall kern_time kern_proc secmodel kern_thread kern_mem
      mem_km_fixture sync_env kern_lockobj kern_sync arch_arm kern_prf kern_standins
    HOST ${a}/host/trap_prog.cc)
  target_compile_definitions(time_arm_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}")
  add_dependencies(time_arm_test userprog_time)
endif()
# The rate limiters over the machine's clock alone, as the protocol tests
# that call them run.
zorvex_ktest(ratecheck_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ratecheck_test.cc LIBS kern_timeconv kern_prf tsup_levels_stubs)
