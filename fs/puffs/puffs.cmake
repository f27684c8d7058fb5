# puffs: the wire records and their checks.
zorvex_kernel_library(puffs_proto SOURCES ${CMAKE_CURRENT_LIST_DIR}/puffs_proto.cc DEPS kern_prf)
zorvex_vnode_if_header(puffs_proto)
# The message layer between the mount's operations and the server.
zorvex_kernel_library(puffs_msgif SOURCES ${CMAKE_CURRENT_LIST_DIR}/puffs_msgif.cc
  ${CMAKE_CURRENT_LIST_DIR}/puffs_node.cc
  DEPS puffs_proto dev_putter kern_event kern_select kern_proc kern_sync kern_mem)
zorvex_vnode_if_header(puffs_msgif)
# Mount and vnode operations.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(puffs SOURCES ${CMAKE_CURRENT_LIST_DIR}/puffs_vfsops.cc
    ${CMAKE_CURRENT_LIST_DIR}/puffs_vnops.cc ${CMAKE_CURRENT_LIST_DIR}/puffs_specfifo.cc
    DEPS puffs_msgif genfs_io uvm_ubc uvm_mmap kern_vfs kern_proc kern_mem kern_prf)
  zorvex_vnode_if_header(puffs)
endif()
