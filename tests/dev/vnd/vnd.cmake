# The vnode disk over files of a mounted FFS: configuration bounds, data
# read and written through both ways of serving a request, compressed
# images, and the file given back on unconfiguration.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(f ${PROJECT_SOURCE_DIR}/tests/ufs/ffs)
  zorvex_ktest(vnd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vnd_test.cc
    LIBS dev_vnd physio_standins kern_physio kern_disk_vnode kern_disk vfs_syscalls
      ffs_env ffs_check ffs ffs_load ffs_format ufs bio_env vfs_env kern_vfs devsw_none
      kern_autoconf libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem
      mem_km_fixture sync_env kern_sync arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc ${f}/host/ffs_image.cc
      ${f}/host/ffs_check_host.cc)
  # Images are made at run time; none is loaded.
  target_compile_definitions(vnd_test PRIVATE ZORVEX_FFS_TEST_DIR="${f}"
    ZORVEX_FFS_IMAGE_DIR="${CMAKE_BINARY_DIR}/gen/tests/ufs/ffs")
endif()
