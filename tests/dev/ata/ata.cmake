# The ATA layer, the Marvell SATA controller and the ATA disk driver on the
# DE2120 image with disk images behind its SATA ports.
add_test(NAME wd_image.boot_with_disks_attaches_wd0_with_its_capacity
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/wd_image_test.py $<TARGET_FILE:zorvex-DE2120>)
zorvex_image_tables(tables zorvex-DE2120)
zorvex_ktest(ata_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ata_test.cc
  LIBS dev_ata physio_standins ${tables} kern_tty kern_time kern_proc secmodel kern_autoconf libprop
  thread_env kern_thread kern_mem mem_km_fixture sync_env
  kern_sync arch_arm kern_prf)
# The whole boot with a disk, on the image's libraries (known once conf/ is
# read).
set(ZORVEX_ATA_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_wd_boot_test)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_ktest(wd_boot_test SOURCES ${ZORVEX_ATA_TEST_DIR}/wd_boot_test.cc
    LIBS ${libs}
    HOST ${ZORVEX_ATA_TEST_DIR}/host/wd_boot_hook.cc
    ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_boot_watch.cc)
  # The block-request engine of generic controllers on a task-file
  # controller model added to the board.
  zorvex_ktest(wdc_boot_test SOURCES ${ZORVEX_ATA_TEST_DIR}/wdc_boot_test.cc
    LIBS ${libs}
    HOST ${ZORVEX_ATA_TEST_DIR}/host/wdc_boot_hook.cc
    ${CMAKE_SOURCE_DIR}/tests/support/host/tsup_boot_watch.cc)
endfunction()
cmake_language(DEFER CALL zorvex_wd_boot_test)
