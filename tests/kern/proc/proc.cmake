# Processes, credentials, the authorisation framework and security models,
# limits and the sysctl tree, on the thread services' test scheduler.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(proc_env SOURCES ${d}/proc_env.cc DEPS tsup_proc tsup_user)
set(PROC_TEST_LIBS proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture
  sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(proc_kauth_test SOURCES ${d}/kauth_test.cc LIBS ${PROC_TEST_LIBS})
zorvex_ktest(proc_sysctl_test SOURCES ${d}/sysctl_test.cc LIBS ${PROC_TEST_LIBS})
zorvex_ktest(proc_proc_test SOURCES ${d}/proc_test.cc LIBS ${PROC_TEST_LIBS})
zorvex_ktest(proc_prot_test SOURCES ${d}/prot_test.cc LIBS ${PROC_TEST_LIBS})
zorvex_ktest(proc_fork_test SOURCES ${d}/fork_test.cc LIBS ${PROC_TEST_LIBS})
zorvex_ktest(proc_resource_test SOURCES ${d}/resource_test.cc LIBS ${PROC_TEST_LIBS})
# fork over the real VM system and its test environment.
zorvex_ktest(proc_fork_vm_test SOURCES ${d}/fork_vm_test.cc
  LIBS tsup_proc uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_proc secmodel kern_thread kern_mem
  sync_env kern_lockobj kern_sync arch_arm kern_prf)
