# The extended-attribute calls and the permission rule file systems use.
zorvex_kernel_library(vfs_xattr SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_xattr.cc DEPS kern_vfs)
