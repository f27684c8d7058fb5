# Record locks from an ARM program on the booted board (tmpfs, FFS and a
# device node), and the same program's Linux build under qemu-arm as the
# peer for the cases POSIX shares.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
function(zorvex_lockf_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  set(d ${CMAKE_SOURCE_DIR}/tests/kern/lockf)
  zorvex_userprog(lockfprog ARM ${d}/lockf_prog.c ${d}/lockf_sys.S)
  set(args ${CMAKE_BINARY_DIR} ${ZORVEX_USERPROG_DIR}/lockfprog.zorvex.elf
    ${ZORVEX_USERPROG_DIR}/lockfprog.linux.elf ${CMAKE_SOURCE_DIR}/tests/ufs/ffs/mkffs.py
    "${ZORVEX_QEMU_ARM}")
  add_test(NAME lockf_board.record_locks_on_tmpfs_ffs_and_a_device_node
    COMMAND python3 ${d}/host/lockf_board_test.py ${args} board)
  set_tests_properties(lockf_board.record_locks_on_tmpfs_ffs_and_a_device_node PROPERTIES TIMEOUT 300)
  if(ZORVEX_QEMU_ARM)
    add_test(NAME lockf_board.the_same_answers_under_qemu_arm
      COMMAND python3 ${d}/host/lockf_board_test.py ${args} qemu)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_lockf_tests)
# The same locks through lf_advlock on a list of the test's own.
zorvex_ktest(lockf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lockf_test.cc
  LIBS kern_vfs_lockf kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc secmodel
  thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
