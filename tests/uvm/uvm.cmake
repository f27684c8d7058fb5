# Tests of the VM system over the real kernel pmap.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(uvm_env SOURCES ${d}/uvm_env.cc)
zorvex_ktest(uvm_tests SOURCES
  ${d}/uvm_fault_test.cc
  ${d}/uvm_map_test.cc
  ${d}/uvm_amap_test.cc
  ${d}/uvm_page_test.cc
  ${d}/uvm_km_test.cc
  ${d}/uvm_aobj_test.cc
  LIBS uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
zorvex_ktest(uvm_sysctl_tests SOURCES ${d}/uvm_sysctl_test.cc
  LIBS uvm_sysctl uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_proc secmodel kern_thread kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
