# Disk quotas of the UFS layer (the configured kernels have them): the
# quota core and the classic quota files. Grace periods run on the
# kernel's time.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(TARGET ufs)
  zorvex_kernel_sources(ufs
    ${d}/ufs_quota.cc
    ${d}/ufs_quota1.cc
    ${d}/ufs_quota1_subr.cc)
  target_link_libraries(ufs PUBLIC kern_time)
  target_link_libraries(ufs_image PUBLIC kern_time_image)
endif()
# The quota-control entry: the real one where a configuration has quotas,
# the refusing one where it has not.
zorvex_kernel_library(ufs_quotactl SOURCES ${d}/ufs_quotactl.cc DEPS ufs)
zorvex_kernel_library(ufs_noquota SOURCES ${d}/ufs_noquota.cc DEPS kern_vfs)
# The second quota format (quota files named by the superblock) and its
# engine; the quota core reaches it through weak references.
if(TARGET ufs)
  zorvex_kernel_library(ufs_quota2 SOURCES ${d}/ufs_quota2.cc ${d}/ufs_quota2_subr.cc
    DEPS ufs kern_time)
endif()
