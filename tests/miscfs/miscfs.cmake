# Device vnodes, the dead layer, the syncer and the generic operations.
set(d ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ARM_TEST_DIR ${d}/../arch/arm ABSOLUTE)
set(MISCFS_TEST_LIBS bio_env vfs_env kern_vfs devsw_none kern_autoconf libprop
  proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
  arch_arm kern_prf)
zorvex_ktest(specfs_test SOURCES ${d}/spec_test.cc LIBS ${MISCFS_TEST_LIBS}
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
zorvex_ktest(syncer_test SOURCES ${d}/sync_test.cc LIBS ${MISCFS_TEST_LIBS}
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
zorvex_ktest(genfs_test SOURCES ${d}/genfs_test.cc LIBS ${MISCFS_TEST_LIBS}
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
zorvex_ktest(fifofs_test SOURCES ${d}/fifo_test.cc LIBS ${MISCFS_TEST_LIBS}
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
zorvex_ktest(genfs_rename_test SOURCES ${d}/rename_test.cc LIBS ${MISCFS_TEST_LIBS}
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
# FIFOs over the local sockets they are made of.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(fifofs_sock_test SOURCES ${d}/fifo_sock_test.cc
    LIBS kern_socket kern_uipc tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none
    kern_autoconf kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread
    kern_mem sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
endif()
# procfs, kernfs and fdesc through a process's system calls.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake AND TARGET procfs AND TARGET kernfs AND TARGET fdesc)
  zorvex_ktest(pseudofs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pseudofs/pseudofs_test.cc
    LIBS procfs kernfs fdesc kern_proc_sysctl kern_ptrace kern_sysctl_base arch_arm_trap time_testclock
    kern_time tmpfs_env vfs_xattr
    vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf kern_proc secmodel uvm_env
    pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env kern_lockobj kern_sync
    arch_arm kern_prf)
endif()
