# The generic layers under the file systems: generic vnode operations and
# the rename engine, special-device, dead and FIFO vnodes, and the syncer.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_sources(kern_vfs
  ${d}/genfs/genfs_vnops.cc
  ${d}/genfs/genfs_vfsops.cc
  ${d}/genfs/genfs_node.cc
  ${d}/genfs/genfs_rename.cc
  ${d}/specfs/spec_vnops.cc
  ${d}/deadfs/dead_vnops.cc
  ${d}/fifofs/fifo_vnops.cc
  ${d}/syncfs/sync_subr.cc
  ${d}/syncfs/sync_vnops.cc)
# Page I/O of page-cache file systems (over the VM system's pager, the
# vnode pager and the buffer layer); without it vnodes have no pages.
zorvex_kernel_library(genfs_io SOURCES ${d}/genfs/genfs_io.cc ${d}/genfs/genfs_directio.cc
  DEPS uvm_ubc uvm_mmap uvm kern_vfs)
