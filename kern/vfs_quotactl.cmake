# Quota-control dispatch to the file systems: part of the VFS library.
zorvex_kernel_sources(kern_vfs ${CMAKE_CURRENT_LIST_DIR}/vfs_quotactl.cc)
