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
