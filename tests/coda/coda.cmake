# The vcoda device from an ARM program on the booted board.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(codaprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/coda_prog.c)
  add_test(NAME coda_board.vcoda_device_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/coda_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/codaprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(coda_board.vcoda_device_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
zorvex_ktest(coda_namecache_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/coda_namecache_test.cc
  LIBS coda_psdev kern_select kern_sig tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs
    devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap
    kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
# The file system through an ARM cache manager, on an FFS root.
function(zorvex_coda_fs_board_test)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e))
    return()
  endif()
  zorvex_userprog(codafsprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/coda_fs_prog.c)
  add_test(NAME coda_board.file_system_through_an_arm_cache_manager
    COMMAND python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/coda_fs_board_test.py
      ${CMAKE_BINARY_DIR} ${ZORVEX_USERPROG_DIR}/codafsprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/mkffs.py)
  set_tests_properties(coda_board.file_system_through_an_arm_cache_manager PROPERTIES TIMEOUT 400)
endfunction()
cmake_language(DEFER CALL zorvex_coda_fs_board_test)
# Paging of a node without a container, with the open, the close and the
# container's paging answered by the test.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(coda_vnops_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/coda_vnops_test.cc
    LIBS coda coda_psdev vfs_xattr uvm_mmap kern_sysctl_base kern_select kern_sig tmpfs_env vfs_syscalls
      tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env pmap_fixture
      uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm
      kern_prf time_testclock kern_time)
endif()
