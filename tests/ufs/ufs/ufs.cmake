# The shared UFS layer's own routines.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  zorvex_ktest(ufs_bmap_test SOURCES ${d}/ufs_bmap_test.cc LIBS ufs ext2fs ${EXT2_TEST_LIBS})
  # Directories and names over a small file system in memory.
  zorvex_kernel_library(memufs_env SOURCES ${d}/memufs.cc DEPS ufs bio_env)
  zorvex_ktest(ufs_dir_test SOURCES ${d}/ufs_dir_test.cc
    LIBS tsup_fs memufs_env ufs bio_env vfs_env vfs_syscalls kern_vfs devsw_none kern_autoconf libprop
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf
    HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc)
endif()
# The same operations on FFS images, against The Sleuth Kit and our checker.
if(EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake AND TARGET ffs_env)
  zorvex_ktest(ufs_ffs_test SOURCES ${d}/ufs_ffs_test.cc
    LIBS ${FFS_TEST_LIBS} vfs_syscalls
    HOST ${FFS_TEST_HOST} ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/host/ffs_check_host.cc)
  target_compile_definitions(ufs_ffs_test PRIVATE
    ZORVEX_FFS_TEST_DIR="${PROJECT_SOURCE_DIR}/tests/ufs/ffs" ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}")
  add_dependencies(ufs_ffs_test ffs_test_images)
endif()
