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
# The machine's watchdog ends a kernel that spins with interrupts off and
# says where it was.
zorvex_ktest(proc_watchdog_test SOURCES ${d}/watchdog_test.cc LIBS ${PROC_TEST_LIBS})
zorvex_expect_failure(watchdog.a_spin_with_interrupts_off_is_reported
  "watchdog: lwp [0-9]+/[0-9]+ \\(spinner\\) stat 7.*kernel stack.*watchdog_spin_with_interrupts_off.*the run ends"
  env ZORVEX_WATCHDOG=1 $<TARGET_FILE:proc_watchdog_test>
  --gtest_also_run_disabled_tests --gtest_filter=watchdog.DISABLED_a_spin_with_interrupts_off_is_reported)
# The process-table queries over processes with address spaces on a tmpfs
# root.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(proc_records_test SOURCES ${d}/proc_records_test.cc
    LIBS kern_proc_sysctl tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
    kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
    kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf)
endif()
