# UDF: reading and mounting volumes of disks, images and optical media.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_kernel_library(udf SOURCES
    ${d}/udf_osta.cc
    ${d}/udf_subr.cc
    ${d}/udf_volume.cc
    ${d}/udf_node.cc
    ${d}/udf_dir.cc
    ${d}/udf_vnops.cc
    ${d}/udf_vfsops.cc
    ${d}/udf_allocation.cc
    ${d}/udf_integrity.cc
    ${d}/udf_strat_rmw.cc
    ${d}/udf_strat_seq.cc
    DEPS kern_vfs kern_disk_vnode kern_proc kern_mem kern_prf)
endif()
