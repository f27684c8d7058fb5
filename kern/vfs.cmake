# Descriptors and the VFS core: descriptor tables and open files, the I/O
# and descriptor system calls, vnode operation dispatch (generated from
# kern/vnode_if.src), the vnode life cycle, lookup, the name cache, mounts
# and vnode file operations.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(vnode_if_gen ${CMAKE_BINARY_DIR}/gen)
add_custom_command(
  OUTPUT ${vnode_if_gen}/sys/vnode_if.h ${vnode_if_gen}/kern/vnode_if.cc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${vnode_if_gen}/sys ${vnode_if_gen}/kern
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen_vnode_if.py ${d}/vnode_if.src
    ${vnode_if_gen}/sys/vnode_if.h ${vnode_if_gen}/kern/vnode_if.cc
  DEPENDS ${d}/vnode_if.src ${CMAKE_SOURCE_DIR}/tools/gen_vnode_if.py
  COMMENT "Generating the vnode operations")
zorvex_kernel_library(kern_vfs SOURCES
  ${d}/kern_descrip.cc
  ${d}/sys_descrip.cc
  ${d}/sys_generic.cc
  ${d}/subr_copy.cc
  ${vnode_if_gen}/kern/vnode_if.cc
  ${d}/vfs_init.cc
  ${d}/vfs_subr.cc
  ${d}/vfs_vnode.cc
  ${d}/vfs_cache.cc
  ${d}/vfs_lookup.cc
  ${d}/vfs_mount.cc
  ${d}/vfs_rootmount.cc
  ${d}/vfs_vnops.cc
  ${d}/vfs_syscalls.cc
  DEPS kern_proc kern_thread kern_mem)
target_include_directories(kern_vfs PUBLIC ${vnode_if_gen})
target_include_directories(kern_vfs_image PUBLIC ${vnode_if_gen})
# The copy counter, linked into benchmarks only (COPY_COUNT).
zorvex_kernel_library(kern_copycount SOURCES ${d}/subr_copycount.cc)
# kern.file and kern.file2 (images with the sysctl tree).
zorvex_kernel_library(kern_file_sysctl SOURCES ${d}/kern_file_sysctl.cc DEPS kern_vfs kern_proc)
# The built-in file-system types and the root mount at start-up: what
# makes a kernel image boot from a root file system.
zorvex_kernel_library(kern_vfs_root SOURCES
  ${d}/init_rootconf.cc
  ${d}/kern_builtin.cc
  ${d}/vfs_mountroot.cc
  DEPS kern_vfs kern_subr dev_dkwedge kern_disk)
