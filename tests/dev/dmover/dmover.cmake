# The data-mover framework with the test's back ends, and the software
# back end on its thread.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(dmover_test SOURCES ${d}/dmover_test.cc
  LIBS dev_dmover thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm
    kern_prf)
zorvex_expect_failure(dmover.destroying_a_session_with_requests_panics
  "panic: dmover_session_destroy"
  $<TARGET_FILE:dmover_test> --gtest_also_run_disabled_tests
  --gtest_filter=dmover.DISABLED_destroying_a_session_with_requests_panics)
zorvex_expect_failure(dmover.unregistering_a_back_end_with_sessions_panics
  "panic: dmover_backend_unregister"
  $<TARGET_FILE:dmover_test> --gtest_also_run_disabled_tests
  --gtest_filter=dmover.DISABLED_unregistering_a_back_end_with_sessions_panics)
zorvex_ktest(swdmover_test SOURCES ${d}/swdmover_test.cc
  LIBS dev_swdmover dev_dmover kern_vfs proc_env kern_proc secmodel thread_env kern_thread
    devsw_none kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf time_testclock)

# The user device from an ARM program on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(dmoverprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/dmover_prog.c)
  add_test(NAME dmoverio_board.requests_responses_and_poll_from_a_program
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/dmoverio_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/dmoverprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(dmoverio_board.requests_responses_and_poll_from_a_program PROPERTIES
    TIMEOUT 300)
endif()
