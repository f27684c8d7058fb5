# Test support the areas' environments share: the VM system, processes,
# the VFS and the buffer cache as start-up makes them, and ARM programs run
# in user mode.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(tsup_vm SOURCES ${d}/tsup_vm.cc)
zorvex_kernel_library(tsup_user SOURCES ${d}/tsup_user.cc)
zorvex_kernel_library(tsup_proc SOURCES ${d}/tsup_proc.cc)
zorvex_kernel_library(tsup_vfs SOURCES ${d}/tsup_vfs.cc DEPS kern_vfs)
zorvex_kernel_library(tsup_bio SOURCES ${d}/tsup_bio.cc DEPS kern_vfs)
zorvex_kernel_library(tsup_fs SOURCES ${d}/tsup_fs.cc DEPS kern_vfs)
# Linked by a test whose program runs over the trap environment (whose
# sources, trap_env*.cc and trap_image.cc, the test lists itself).
zorvex_kernel_library(tsup_runner SOURCES ${d}/tsup_runner.cc)
zorvex_kernel_library(tsup_prog SOURCES ${d}/tsup_prog.cc DEPS tsup_runner)
zorvex_kernel_library(tsup_prog_write SOURCES ${d}/tsup_prog_write.cc)
zorvex_kernel_library(tsup_prog_proc SOURCES ${d}/tsup_prog_proc.cc DEPS kern_vfs)
# The absent answers of what a test leaves out, one file an area: linked
# whole into every ktest and benchmark as weak definitions, so the real code
# wins wherever a test links it and the kernel calls its neighbours without
# checking for them.
zorvex_kernel_library(tsup_stubs SOURCES
  ${d}/stubs/arch_stubs.cc
  ${d}/stubs/compat_stubs.cc
  ${d}/stubs/ddb_stubs.cc
  ${d}/stubs/dev_stubs.cc
  ${d}/stubs/fs_stubs.cc
  ${d}/stubs/kern_stubs.cc
  ${d}/stubs/kern_vfs_stubs.cc
  ${d}/stubs/kern_proc_stubs.cc
  ${d}/stubs/miscfs_stubs.cc
  ${d}/stubs/net_stubs.cc
  ${d}/stubs/netbt_stubs.cc
  ${d}/stubs/nfs_stubs.cc
  ${d}/stubs/opencrypto_stubs.cc
  ${d}/stubs/pmap_stubs.cc
  ${d}/stubs/secmodel_stubs.cc
  ${d}/stubs/ufs_stubs.cc
  ${d}/stubs/uvm_stubs.cc)
zorvex_vnode_if_header(tsup_stubs)
# Absent answers a weak definition cannot give, since the real one sits in
# an archive member other code reaches: linked only by the tests that name
# them in their LIBS.
zorvex_kernel_library(tsup_levels_stubs SOURCES ${d}/stubs/levels_stubs.cc)
zorvex_kernel_library(tsup_arena_stubs SOURCES ${d}/stubs/arena_stubs.cc)
zorvex_kernel_library(tsup_bus_dma_stubs SOURCES ${d}/stubs/bus_dma_stubs.cc)
zorvex_kernel_library(tsup_kauth_stubs SOURCES ${d}/stubs/kauth_stubs.cc)
zorvex_kernel_library(tsup_firmload_stubs SOURCES ${d}/stubs/firmload_stubs.cc)
zorvex_kernel_library(tsup_dma SOURCES ${d}/tsup_dma.cc)
zorvex_ktest(tsup_dma_test SOURCES ${d}/tsup_dma_test.cc
  LIBS tsup_dma kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
