# The system-call fuzzer as the first program of the wd0e image: no
# panic, no hang, no sanitizer report, every child ends by itself.
if(ZORVEX_ROOT_IMAGE)
  set(fz ${CMAKE_CURRENT_LIST_DIR})
  set(fz_gen ${CMAKE_CURRENT_BINARY_DIR}/gen/fuzz)
  file(GLOB_RECURSE fz_headers CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/sys/*.h ${PROJECT_SOURCE_DIR}/net/*.h ${PROJECT_SOURCE_DIR}/dev/*.h
    ${PROJECT_SOURCE_DIR}/netinet/*.h ${PROJECT_SOURCE_DIR}/netinet6/*.h
    ${PROJECT_SOURCE_DIR}/net80211/*.h ${PROJECT_SOURCE_DIR}/netbt/*.h
    ${PROJECT_SOURCE_DIR}/netsmb/*.h ${PROJECT_SOURCE_DIR}/opencrypto/*.h
    ${PROJECT_SOURCE_DIR}/dist/*.h ${PROJECT_SOURCE_DIR}/fs/*.h ${PROJECT_SOURCE_DIR}/miscfs/*.h
    ${PROJECT_SOURCE_DIR}/ufs/*.h ${PROJECT_SOURCE_DIR}/coda/*.h ${PROJECT_SOURCE_DIR}/nfs/*.h)
  add_custom_command(OUTPUT ${fz_gen}/fuzz_tables.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fz_gen}
    COMMAND python3 ${fz}/gen_fuzz_tables.py ${fz_gen}/fuzz_tables.h ${PROJECT_SOURCE_DIR}
      ${PROJECT_SOURCE_DIR}/arch/brimos/de2120/conf/majors.DE2120
    DEPENDS ${fz}/gen_fuzz_tables.py ${PROJECT_SOURCE_DIR}/arch/brimos/de2120/conf/majors.DE2120 ${fz_headers}
    COMMENT "fuzzer's request words and device nodes")
  set(fz_srcs ${PROJECT_SOURCE_DIR}/tests/userprog/fuzz_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/fuzz_asm.S)
  zorvex_userprog(fuzzinit ARM ${fz_srcs} CFLAGS -I${fz_gen} DEPENDS ${fz_gen}/fuzz_tables.h)
  # The long run, by hand: 150 children of 4,000 calls under one seed
  # (fuzz_boot_test.py BUILD_DIR fuzzinit_long.zorvex.elf MKROOTIMG 3000).
  zorvex_userprog(fuzzinit_long ARM ${fz_srcs} CFLAGS -I${fz_gen} DEPENDS ${fz_gen}/fuzz_tables.h
    DEFINES FUZZ_SEEDS=0x5eed0001 FUZZ_CHILDREN=150 FUZZ_CALLS=4000)
  add_test(NAME syscall_fuzz.random_calls_leave_the_kernel_standing
    COMMAND python3 ${fz}/host/fuzz_boot_test.py ${CMAKE_BINARY_DIR}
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
# An out-of-band receive on each Bluetooth socket, then the allocations
# that would hand out a buffer freed twice: the board ends by itself.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(btoobinit ARM ${PROJECT_SOURCE_DIR}/tests/userprog/btoob_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/fuzz_asm.S)
  add_test(NAME bt_socket_board.out_of_band_receive_leaves_the_buffer_to_its_caller
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/btoob_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/btoobinit.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(bt_socket_board.out_of_band_receive_leaves_the_buffer_to_its_caller
    PROPERTIES TIMEOUT 180)
endif()
