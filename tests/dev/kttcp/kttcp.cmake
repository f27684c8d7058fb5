# The kernel TCP throughput device on local sockets.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(kttcp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kttcp_test.cc
    LIBS dev_kttcp kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
    kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
    kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()

# On the booted IQ80321 against the host's stack over fxp0's TAP (root
# only, else skipped): the receive request's count and where it stops, a
# peer that closes early, the send request into a host sink.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_KTTCP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_kttcp_board_test)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IQ80321-wd0))
    return()
  endif()
  set(d ${ZORVEX_KTTCP_TEST_DIR})
  zorvex_userprog(kttcpprog ARM ${d}/kttcp_prog.c ${d}/kttcp_sys.S
    CFLAGS -I${PROJECT_SOURCE_DIR}/tests/netinet)
  add_test(NAME kttcp_board.host_stream_received_and_pattern_sent_over_fxp0
    COMMAND python3 ${d}/host/kttcp_board_test.py $<TARGET_FILE:zorvex-IQ80321-wd0>
      ${ZORVEX_USERPROG_DIR}/kttcpprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(kttcp_board.host_stream_received_and_pattern_sent_over_fxp0 PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_kttcp_board_test)
