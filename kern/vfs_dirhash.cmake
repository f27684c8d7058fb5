# Directory hashes that file systems keep per directory.
zorvex_kernel_library(vfs_dirhash SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_dirhash.cc DEPS kern_mem)
