# The system-call fuzzer as the first program of the wd0e image: no
# panic, no hang, no sanitizer report, every child ends by itself.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(fuzzinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/fuzz_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/fuzz_asm.S)
  add_test(NAME syscall_fuzz.random_calls_leave_the_kernel_standing
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/fuzz_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/fuzzinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(syscall_fuzz.random_calls_leave_the_kernel_standing PROPERTIES TIMEOUT 300)
endif()
# A child left stopped under trace, then children suspended with their
# alarm blocked while the parent's timed waits bound them: the clock runs on.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(stopinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/stop_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/fuzz_asm.S)
  add_test(NAME board_clock.runs_on_past_a_traced_stop_and_a_blocked_alarm
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/stop_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/stopinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(board_clock.runs_on_past_a_traced_stop_and_a_blocked_alarm PROPERTIES TIMEOUT 180)
endif()
