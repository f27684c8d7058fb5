# The write-ahead physical block log of journaled mounts: the writer, the
# flush and the replay of a log found at mount time.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_kernel_library(kern_wapbl SOURCES ${d}/vfs_wapbl.cc DEPS kern_vfs)
