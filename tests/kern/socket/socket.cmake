# Local sockets and FIFOs from an ARM program on the booted board, and the
# same program's Linux build under qemu-arm as the peer for the cases
# POSIX shares.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_socket_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/kern/socket)
  zorvex_userprog(sockprog ARM ${d}/sock_prog.c ${d}/sock_sys.S)
  set(args ${CMAKE_BINARY_DIR} ${ZORVEX_USERPROG_DIR}/sockprog.zorvex.elf
    ${ZORVEX_USERPROG_DIR}/sockprog.linux.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
    "${ZORVEX_QEMU_ARM}")
  add_test(NAME socket_board.local_sockets_and_fifos_from_a_program
    COMMAND python3 ${d}/host/sock_board_test.py ${args} board)
  if(ZORVEX_QEMU_ARM)
    add_test(NAME socket_board.the_same_answers_under_qemu_arm
      COMMAND python3 ${d}/host/sock_board_test.py ${args} qemu)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_socket_tests)
# The socket layer's entry points: backlogs, accept filters, sb_max.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test.cc
    LIBS kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
    kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
    kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()
