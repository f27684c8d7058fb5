# FFS on-disk records: superblock search, checks and old-format conversion,
# geometry and group-header validation, the map helpers.
zorvex_kernel_library(ffs_format SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ffs_subr.cc
  ${CMAKE_CURRENT_LIST_DIR}/ffs_superblock.cc)
