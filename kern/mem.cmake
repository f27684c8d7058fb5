# Kernel memory: resource arenas, pools and pool caches, kmem and the
# malloc front end, extents and hash tables, specific data, event counters.
zorvex_kernel_library(kern_mem SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/subr_vmem.cc
  ${CMAKE_CURRENT_LIST_DIR}/subr_pool.cc
  ${CMAKE_CURRENT_LIST_DIR}/subr_kmem.cc
  ${CMAKE_CURRENT_LIST_DIR}/kern_malloc.cc
  ${CMAKE_CURRENT_LIST_DIR}/subr_extent.cc
  ${CMAKE_CURRENT_LIST_DIR}/subr_hash.cc
  ${CMAKE_CURRENT_LIST_DIR}/subr_specificdata.cc
  ${CMAKE_CURRENT_LIST_DIR}/subr_lwp_specificdata.cc
  ${CMAKE_CURRENT_LIST_DIR}/subr_evcnt.cc)
