# The disk layer on a test disk driver whose media are images that sfdisk
# and sgdisk made; GPT discovery is checked against sgdisk's own listing.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_image_tables(tables zorvex-DE2120)
set(DISK_TEST_LIBS disk_env physio_standins kern_subr dev_dkwedge kern_physio opencrypto_zlib arch_arm_disksubr kern_disk ${tables} kern_tty
  kern_time kern_autoconf libprop
  proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
  arch_arm kern_prf)
zorvex_kernel_library(disk_env SOURCES ${d}/disk_env.cc DEPS kern_vfs)
zorvex_kernel_library(physio_standins SOURCES ${d}/physio_standins.cc)
zorvex_ktest(disk_test SOURCES
  ${d}/subr_disk_test.cc
  ${d}/bufq_test.cc
  ${d}/iostat_test.cc
  ${d}/kern_subr_test.cc
  ${d}/physio_test.cc
  LIBS ${DISK_TEST_LIBS})
zorvex_expect_failure(setroot.a_memory_disk_root_without_md0_panics
  "panic: Cannot open \"md0\" \\(root\\)"
  $<TARGET_FILE:disk_test> --gtest_also_run_disabled_tests
  --gtest_filter=setroot.DISABLED_a_memory_disk_root_without_md0_panics)
# The board's disk labels (images by sfdisk), and wedges with GPT discovery
# (images by sgdisk, checked against its listing); their tests live beside
# their areas' other tests.
zorvex_ktest(disksubr_test SOURCES ${CMAKE_SOURCE_DIR}/tests/arch/arm/arm/disksubr_test.cc
  HOST ${d}/host/image_peer.cc
  LIBS ${DISK_TEST_LIBS})
zorvex_ktest(dkwedge_test SOURCES ${CMAKE_SOURCE_DIR}/tests/dev/dkwedge/dkwedge_test.cc
  HOST ${d}/host/image_peer.cc
  LIBS ${DISK_TEST_LIBS})
zorvex_ktest(dksubr_test SOURCES ${CMAKE_SOURCE_DIR}/tests/dev/dksubr_test.cc
  LIBS dev_dksubr ${DISK_TEST_LIBS})
