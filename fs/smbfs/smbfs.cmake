# The SMB file system: a share of a server opened through /dev/nsmb.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(smbfs SOURCES
  ${d}/smbfs_subr.cc
  ${d}/smbfs_smb.cc
  ${d}/smbfs_node.cc
  ${d}/smbfs_vnops.cc
  ${d}/smbfs_vfsops.cc
  ${d}/smbfs_smb_notify.cc
  ${d}/smbfs_io.cc
  ${d}/smbfs_kq.cc
  DEPS netsmb genfs_io kern_vfs_lockf kern_event kern_thread kern_vfs vfs_xattr kern_proc kern_mem
    kern_prf)
