# The second quota format on a mounted FFS: files written by an
# independent writer, read back by it and by The Sleuth Kit.
set(d ${CMAKE_CURRENT_LIST_DIR})
if(TARGET ffs_env)
  zorvex_ktest(ufs_quota2_test SOURCES ${d}/ufs_quota2_test.cc ${d}/ufs_quota2_fuzz_test.cc
    LIBS ufs_quotactl ffs_quota2 ufs_quota2 ${FFS_TEST_LIBS}
    HOST ${FFS_TEST_HOST} ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/host/ffs_check_host.cc
    ${d}/host/quota2_host.cc)
  target_compile_definitions(ufs_quota2_test PRIVATE
    ZORVEX_FFS_TEST_DIR="${PROJECT_SOURCE_DIR}/tests/ufs/ffs" ZORVEX_FFS_IMAGE_DIR="${FFS_GEN}"
    ZORVEX_QUOTA2_TEST_DIR="${d}")
  add_dependencies(ufs_quota2_test ffs_test_images)
  zorvex_expect_failure(ufs_quota2.dqflush_stops_on_a_quota_file_a_cached_record_uses
    "assertion \"dq->dq_ump->um_quotas\\[dq->dq_type\\] != vp\" failed"
    $<TARGET_FILE:ufs_quota2_test> --gtest_also_run_disabled_tests
    --gtest_filter=ufs_quota2.DISABLED_dqflush_stops_on_a_quota_file_a_cached_record_uses)
endif()

# The quota-control call and the refused write of an ARM program.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ARM_CC AND EXISTS ${PROJECT_SOURCE_DIR}/kern/vfs.cmake)
  set(a ${CMAKE_SOURCE_DIR}/tests/arch/arm)
  zorvex_userprog(quota2prog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/quota2_prog.c)
  zorvex_ktest(ufs_quota2_arm_test
    SOURCES ${d}/ufs_quota2_arm_test.cc ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/ffs_rootmount.cc
      ${a}/trap_env.cc ${a}/trap_image.cc ${a}/trap_fdout.cc
    LIBS tsup_fs tsup_bio tsup_prog tsup_prog_proc ffs_quota2 ufs_quota2 ufs_quotactl ffs ffs_load
      ffs_format ufs vfs_syscalls arch_arm_trap kern_syscall kern_vfs devsw_none
      kern_autoconf libprop kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture
      sync_env kern_lockobj kern_sync arch_arm kern_prf kern_standins
    HOST ${a}/host/trap_prog.cc ${PROJECT_SOURCE_DIR}/tests/ufs/ffs/host/ffs_check_host.cc
      ${d}/host/quota2_host.cc)
  target_compile_definitions(ufs_quota2_arm_test PRIVATE ZORVEX_USERPROG_DIR="${ZORVEX_USERPROG_DIR}"
    ZORVEX_FFS_TEST_DIR="${PROJECT_SOURCE_DIR}/tests/ufs/ffs" ZORVEX_QUOTA2_TEST_DIR="${d}")
  add_dependencies(ufs_quota2_arm_test userprog_quota2prog)
endif()
