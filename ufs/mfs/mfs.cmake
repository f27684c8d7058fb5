# The memory file system's argument record and image I/O.
zorvex_kernel_library(mfs SOURCES ${CMAKE_CURRENT_LIST_DIR}/mfs_image.cc)
