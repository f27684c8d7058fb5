# tmpfs over the real VM system.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(tmpfs_tests SOURCES
  ${d}/tmpfs_mem_test.cc
  LIBS tmpfs uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
